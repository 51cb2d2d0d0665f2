// What one mod entry shows: version, update state, tooltips and the description lines.
import type { InstalledMod, Mod } from './types';

/** The installed version is stale when the repository now names another one. */
export function hasUpdate(installed: InstalledMod | undefined): boolean {
  return installed !== undefined && installed.version !== installed.m.version;
}

export function versionText(mod: Mod, installed: InstalledMod | undefined): string {
  return 'v' + (installed ? installed.version : mod.version);
}

export function updateTooltip(installed: InstalledMod | undefined): string {
  return installed && hasUpdate(installed) ? 'Update to v' + installed.m.version
                                           : 'Latest version installed';
}

/** The source and homepage lines of the expanded entry; one line when both are the same. */
export function linkLines(mod: Mod): string[] {
  const source = mod.source ?? '';
  const homepage = mod.homepage ?? '';
  if (source !== '' && source === homepage) return ['Source/Homepage: ' + source];
  const lines: string[] = [];
  if (source !== '') lines.push('Source: ' + source);
  if (homepage !== '') lines.push('Homepage: ' + homepage);
  return lines;
}

/** Only one entry of the whole page is expanded at a time. */
export function toggledExpansion(expanded: string | null, id: string): string | null {
  return expanded === id ? null : id;
}
