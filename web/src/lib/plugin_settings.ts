// How a BepInEx setting is edited on the page: which input fits it, and its value as text.
import type { PluginConfigEntry } from './types';

export type InputKind = 'checkbox' | 'list' | 'number' | 'text';

const numericTypes = new Set(['byte', 'sbyte', 'int16', 'uint16', 'int32', 'uint32', 'int64', 'uint64',
                              'single', 'double', 'decimal']);

export function inputKind(entry: PluginConfigEntry): InputKind {
  const type = (entry.type ?? '').toLowerCase();
  if (type === 'boolean') return 'checkbox';
  // A flags setting can hold several values at once ("Debug, Warning"): only text can show that.
  if (entry.acceptable !== null && entry.acceptable.length > 0) {
    return entry.acceptable.includes(entry.value) ? 'list' : 'text';
  }
  if (entry.range !== null || numericTypes.has(type)) return 'number';
  return 'text';
}

/** A range bound as a number for the input's min and max (BepInEx may write a decimal comma). */
export function boundOf(bound: number | string): number | undefined {
  const value = typeof bound === 'number' ? bound : Number(bound.trim().replace(',', '.'));
  return Number.isFinite(value) ? value : undefined;
}

/** Booleans are stored as BepInEx writes them. */
export function booleanText(checked: boolean): string {
  return checked ? 'true' : 'false';
}

export function isChecked(value: string): boolean {
  return value.trim().toLowerCase() === 'true';
}

/** The name a file's plugin is shown under: its plugin line, else the file name. */
export function pluginTitle(file: { file: string; plugin: string | null; version: string | null }): string {
  const name = file.plugin ?? file.file.replace(/\.cfg$/i, '');
  return file.version ? `${name} v${file.version}` : name;
}
