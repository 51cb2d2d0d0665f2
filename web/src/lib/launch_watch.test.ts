import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ranText, watchLaunch, type LaunchWatch } from './launch_watch';
import type { ModLoaderStatus } from './types';

const status = (members: Partial<ModLoaderStatus>): ModLoaderStatus => ({
  log_exists: true, log_modified: 0, ran_since_launch: false, plugins: [], errors: 0, ...members,
});

describe('the wait after Launch', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function watch(answer: () => Promise<ModLoaderStatus | null>) {
    const seen: LaunchWatch[] = [];
    const stop = watchLaunch(answer, (state) => seen.push(state));
    return { seen, stop };
  }

  it('ends with what BepInEx loaded once its log says it ran', async () => {
    let ran = false;
    const { seen } = watch(async () => status({
      ran_since_launch: ran, errors: 4,
      plugins: ran ? [{ name: 'A', version: '1' }, { name: 'B', version: '2' }] : [],
    }));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(seen).toEqual([{ kind: 'waiting' }]);
    ran = true;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(seen).toEqual([{ kind: 'waiting' }, { kind: 'ran', plugins: 2, errors: 4 }]);
    await vi.advanceTimersByTimeAsync(200_000);
    expect(seen).toHaveLength(2);
  });

  it.each([
    { what: 'a log that never says so', answer: async () => status({}) },
    { what: 'failing requests', answer: () => Promise.reject(new Error('gone')) },
    { what: 'a request that never returns', answer: () => new Promise<ModLoaderStatus>(() => {}) },
  ])('turns into the hint after two minutes of $what', async ({ answer }) => {
    const { seen } = watch(answer);
    await vi.advanceTimersByTimeAsync(118_000);
    expect(seen).toEqual([{ kind: 'waiting' }]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(seen).toEqual([{ kind: 'waiting' }, { kind: 'silent' }]);
  });

  it('says nothing more once dismissed', async () => {
    const { seen, stop } = watch(async () => status({ ran_since_launch: true }));
    stop();
    await vi.advanceTimersByTimeAsync(200_000);
    expect(seen).toEqual([{ kind: 'waiting' }]);
  });

  it('counts plugins and errors in words', () => {
    expect(ranText(4, 2)).toBe('BepInEx ran: 4 plugins, 2 errors');
    expect(ranText(1, 1)).toBe('BepInEx ran: 1 plugin, 1 error');
    expect(ranText(0, 0)).toBe('BepInEx ran: 0 plugins, 0 errors');
  });
});
