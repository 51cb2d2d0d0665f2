// What one mod entry shows: version, update state, tooltips and the description lines.
import type { InstalledMod, Mod } from './types';

/** One row of a mod list: an installed mod with its record, or a mod that can be installed. */
export type ModRow =
  | { kind: 'installed'; installed: InstalledMod }
  | { kind: 'available'; mod: Mod };

export function shownMod(row: ModRow): Mod {
  return row.kind === 'installed' ? row.installed.m : row.mod;
}

/** The installed version is stale when the repository now names another one. */
export function hasUpdate(row: ModRow): boolean {
  return row.kind === 'installed' && row.installed.version !== row.installed.m.version;
}

export function versionText(row: ModRow): string {
  return 'v' + (row.kind === 'installed' ? row.installed.version : row.mod.version);
}

export function updateTooltip(row: ModRow): string {
  return row.kind === 'installed' && hasUpdate(row) ? 'Update to v' + row.installed.m.version
                                                    : 'Latest version installed';
}

export interface LinkLine {
  label: string;
  url: string;
}

/** The source and homepage lines of the expanded entry; one line when both are the same. */
export function linkLines(mod: Mod): LinkLine[] {
  const source = mod.source ?? '';
  const homepage = mod.homepage ?? '';
  if (source !== '' && source === homepage) return [{ label: 'Source/Homepage: ', url: source }];
  const lines: LinkLine[] = [];
  if (source !== '') lines.push({ label: 'Source: ', url: source });
  if (homepage !== '') lines.push({ label: 'Homepage: ', url: homepage });
  return lines;
}

/** Only addresses the program opens become links; anything else stays text. */
export function isWebAddress(text: string): boolean {
  return /^https?:\/\//i.test(text);
}

/** Only one entry of the whole page is expanded at a time. */
export function toggledExpansion(expanded: string | null, id: string): string | null {
  return expanded === id ? null : id;
}
