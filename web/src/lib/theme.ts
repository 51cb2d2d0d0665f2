// The theme the page takes from the dark_mode setting.
import type { DarkMode } from './types';

export type Theme = 'dark' | 'light';

export function chooseTheme(darkMode: DarkMode, prefersDark: boolean): Theme {
  if (darkMode === 'dark') return 'dark';
  if (darkMode === 'light') return 'light';
  return prefersDark ? 'dark' : 'light';
}

export function applyTheme(darkMode: DarkMode): void {
  const prefersDark = window.matchMedia('(prefers-color-scheme: dark)').matches;
  document.documentElement.setAttribute('data-theme', chooseTheme(darkMode, prefersDark));
}
