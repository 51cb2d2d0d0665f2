import { describe, expect, it } from 'vitest';
import { chooseTheme } from './theme';

describe('chooseTheme', () => {
  it.each([
    { mode: 'dark', prefersDark: false, theme: 'dark' },
    { mode: 'light', prefersDark: true, theme: 'light' },
    { mode: 'system', prefersDark: true, theme: 'dark' },
    { mode: 'system', prefersDark: false, theme: 'light' },
  ] as const)('$mode with a dark preference $prefersDark', ({ mode, prefersDark, theme }) => {
    expect(chooseTheme(mode, prefersDark)).toBe(theme);
  });
});
