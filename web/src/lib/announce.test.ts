import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { announcer } from './announce';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it('passes on a changing text at most every few seconds, the end at once, and no repeat', () => {
  const next = announcer(5000);
  const told: (string | null)[] = [];
  // Ten updates a second for six seconds, as the progress bar gets them.
  for (let tenth = 0; tenth < 60; tenth += 1) {
    told.push(next(`${tenth} KB`));
    vi.advanceTimersByTime(100);
  }
  expect(told.filter((text) => text !== null)).toEqual(['0 KB', '50 KB']);
  expect(next('60 KB of 60 KB', true)).toBe('60 KB of 60 KB');
  expect(next('60 KB of 60 KB', true)).toBeNull();
});
