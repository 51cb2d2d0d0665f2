// Profiles on the page: the switch as an action, the names rule the program applies, and the
// changelogs an update confirmation shows.
import { endpoints } from './endpoints';
import type { PageAction } from './actions';
import type { InstalledMod, SetupGame } from './types';

export function switchProfile(name: string): PageAction {
  return {
    path: endpoints.switchProfile,
    post: { body: name },
    running: `Switching to the profile ${name}`,
    done: `Switched to the profile ${name}`,
    notDone: `Did not switch to the profile ${name}`,
  };
}

export function launchWithoutMods(game: SetupGame): PageAction {
  return {
    path: endpoints.launchGame,
    post: { body: { without_mods: true } },
    running: `Starting ${game.game.name} without mods`,
    done: `Asked to start ${game.game.name} without mods`,
    notDone: `${game.game.name} was not started`,
  };
}

/** Why the program would refuse `name` as a profile name, or null (1 to 64 characters, no "/",
 * "\" or control characters). */
export function nameProblem(name: string): string | null {
  const length = [...name].length;
  if (length < 1) return 'A name needs at least one character';
  if (length > 64) return 'A name has at most 64 characters';
  if (/[/\\]/.test(name)) return 'A name has no "/" or "\\"';
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f-\u009f]/.test(name)) return 'A name has no control characters';
  return null;
}

export interface Changelog {
  name: string;
  version: string;
  text: string;
}

/** The changelogs of the updates in `entries` that have one, in their order. */
export function changelogs(entries: InstalledMod[]): Changelog[] {
  return entries.flatMap((entry) => {
    const text = entry.m.changelog;
    return typeof text === 'string' && text.trim() !== ''
      ? [{ name: entry.m.name, version: entry.m.version, text }] : [];
  });
}

/** A file the browser saves: the same JSON as the code, uncompressed. */
export function profileFileUrl(file: unknown): string {
  return URL.createObjectURL(new Blob([JSON.stringify(file, null, 2) + '\n'], { type: 'application/json' }));
}
