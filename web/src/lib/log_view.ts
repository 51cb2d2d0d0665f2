// The mod loader's log as the page shows it: each line with the level it belongs to.
import type { LogLine } from './types';

export type LogFilter = 'problems' | 'everything';

export interface ShownLine extends LogLine {
  /** A continuation line belongs to the entry above it. */
  entryLevel: string | null;
}

export function withEntryLevels(lines: LogLine[]): ShownLine[] {
  let level: string | null = null;
  return lines.map((line) => {
    if (line.level !== null) level = line.level;
    return { ...line, entryLevel: level };
  });
}

export function levelClass(level: string | null): string {
  switch (level?.toLowerCase()) {
    case 'fatal':
    case 'error': return 'log-error';
    case 'warning': return 'log-warning';
    case 'debug': return 'log-debug';
    default: return 'log-info';
  }
}

export function filtered(lines: ShownLine[], filter: LogFilter): ShownLine[] {
  if (filter === 'everything') return lines;
  return lines.filter((line) => ['log-error', 'log-warning'].includes(levelClass(line.entryLevel))
                                && line.entryLevel !== null);
}

/** The line as BepInEx wrote it: "[Error  : Source] text"; continuation lines as they are. */
export function lineText(line: LogLine): string {
  if (line.level === null) return line.text;
  return `[${line.level.padEnd(7)}:${(line.source ?? '').padStart(11)}] ${line.text}`;
}
