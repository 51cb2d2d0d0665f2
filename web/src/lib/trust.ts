// Verify, Repair and the undo history as the page shows them.
import type { PageAction } from './actions';
import { endpoints } from './endpoints';

/** What Verify found for one mod (or "BepInEx", the mod loader): paths below the game folder. */
export interface FileFindings {
  missing: string[];
  changed: string[];
}

export type Findings = Record<string, FileFindings>;

export interface HistoryEntry {
  id: string;
  time: number;
  what: string;
}

export interface HistorySizes {
  entries: number;
  bytes: number;
  max_entries: number;
  max_bytes: number;
}

/** The name Verify gives the mod loader's own files. */
export const loaderFindings = 'BepInEx';

export function isClean(found: FileFindings): boolean {
  return found.missing.length === 0 && found.changed.length === 0;
}

/** One line per kind of fault, or the all-clear. */
export function findingsLines(found: FileFindings): string[] {
  if (isClean(found)) return ['All files are as they were installed.'];
  const lines: string[] = [];
  if (found.missing.length > 0) lines.push(`Missing: ${found.missing.join(', ')}`);
  if (found.changed.length > 0) lines.push(`Changed: ${found.changed.join(', ')}`);
  return lines;
}

/** The ids Verify found faults for, the mod loader first, then by name as given. */
export function faulty(findings: Findings): string[] {
  const ids = Object.keys(findings).filter((id) => !isClean(findings[id]));
  return ids.sort((a, b) => (a === loaderFindings ? -1 : b === loaderFindings ? 1 : a.localeCompare(b)));
}

export function repairMod(id: string, name: string): PageAction {
  return {
    path: endpoints.repairMod(id),
    post: {},
    running: `Repairing ${name}`,
    done: `Repaired ${name}`,
    notDone: `${name} was not repaired`,
  };
}

export function undoChange(entry: HistoryEntry): PageAction {
  return {
    path: endpoints.undo,
    post: {},
    running: `Undoing: ${entry.what}`,
    done: `Undone: ${entry.what}`,
    notDone: 'Nothing was undone',
  };
}

/** "3 changes, 12.5 MB of 2048 MB kept". */
export function sizesText(sizes: HistorySizes): string {
  const mib = 1024 * 1024;
  const mb = (bytes: number) => (bytes / mib).toFixed(bytes < 10 * mib ? 1 : 0);
  const changes = sizes.entries === 1 ? '1 change' : `${sizes.entries} changes`;
  return `${changes} of at most ${sizes.max_entries}, ${mb(sizes.bytes)} MB of ${mb(sizes.max_bytes)} MB kept`;
}

/** When an entry was made, in the player's own format. */
export function timeText(time: number): string {
  return new Date(time).toLocaleString();
}
