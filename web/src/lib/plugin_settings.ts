// How a BepInEx setting is edited on the page: which input fits it, and its value as text.
import type { PluginConfigEntry } from './types';

export type InputKind = 'checkbox' | 'flags' | 'list' | 'number' | 'text';

const numericTypes = new Set(['byte', 'sbyte', 'int16', 'uint16', 'int32', 'uint32', 'int64', 'uint64',
                              'single', 'double', 'decimal']);

export function inputKind(entry: PluginConfigEntry): InputKind {
  const type = (entry.type ?? '').toLowerCase();
  if (type === 'boolean') return 'checkbox';
  // A flags setting holds several values at once ("Debug, Warning"): one box per value.
  if (entry.multiple === true && entry.acceptable !== null && entry.acceptable.length > 0) return 'flags';
  // Without the file saying so, a value the list does not hold as a whole is shown as text.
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

/** The acceptable values a flags setting's value names, as the list spells them (BepInEx ignores case). */
export function flagsOf(value: string, acceptable: string[]): string[] {
  const named = new Set(value.split(',').map((part) => part.trim().toLowerCase()).filter((part) => part !== ''));
  return acceptable.filter((option) => named.has(option.toLowerCase()));
}

/**
 * The value with `option` added or taken away, in the list's order and joined with ", " as
 * BepInEx writes it; names the list does not hold are kept at the end. Nothing left is "None"
 * where the list has it.
 */
export function withFlag(value: string, acceptable: string[], option: string, on: boolean): string {
  const isNone = (name: string) => name.toLowerCase() === 'none';
  const chosen = new Set(flagsOf(value, acceptable));
  // "None" is no flag at all: it goes with nothing else.
  if (on && isNone(option)) chosen.clear();
  if (on && !isNone(option)) for (const name of chosen) if (isNone(name)) chosen.delete(name);
  if (on) chosen.add(option);
  else chosen.delete(option);
  const known = new Set(acceptable.map((name) => name.toLowerCase()));
  const others = value.split(',').map((part) => part.trim())
    .filter((part) => part !== '' && !known.has(part.toLowerCase()));
  const parts = [...acceptable.filter((name) => chosen.has(name)), ...others];
  if (parts.length === 0) return acceptable.find(isNone) ?? '';
  return parts.join(', ');
}
