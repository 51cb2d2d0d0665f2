// The page's actions on the game folder: the request each sends, what the busy overlay and the
// notice afterwards say, and how the answer tells whether it happened. The server reports
// failures (and the user's No) in its own message boxes, and says in the answer's outcome
// whether the action was done, refused or cancelled; the new state is checked as well, since a
// "done" can still leave a mod where it was (a question the user answered No).
import type { Outcome } from './api';
import { endpoints } from './endpoints';
import type { InstalledMod, Mod, SetupGame } from './types';

export interface PageAction {
  path: string;
  /** Sent as POST with this JSON body when present (`null`: POST without a body). */
  post?: { body?: unknown };
  /** What runs, for the busy overlay: "Installing Better Camera". */
  running: string;
  done: string;
  notDone: string;
  /** Whether the state shows the action done; without one, the answer is enough. */
  happened?: (game: SetupGame | undefined) => boolean;
}

const loader = 'the BepInEx Mod Loader';

export function installMod(mod: Mod): PageAction {
  return {
    path: endpoints.installMod(mod.id),
    running: `Installing ${mod.name}`,
    done: `Installed ${mod.name}`,
    notDone: `${mod.name} was not installed`,
    happened: (game) => game !== undefined && Object.hasOwn(game.mods, mod.id),
  };
}

export function removeMod(mod: Mod): PageAction {
  return {
    path: endpoints.removeMod(mod.id),
    running: `Uninstalling ${mod.name}`,
    done: `Uninstalled ${mod.name}`,
    notDone: `${mod.name} was not uninstalled`,
    happened: (game) => game !== undefined && !Object.hasOwn(game.mods, mod.id),
  };
}

export function updateMod(installed: InstalledMod): PageAction {
  const { m } = installed;
  return {
    path: endpoints.updateMod(m.id),
    running: `Updating ${m.name}`,
    done: `Updated ${m.name} to v${m.version}`,
    notDone: `${m.name} was not updated`,
    happened: (game) => game?.mods[m.id]?.version === m.version,
  };
}

export function toggleModEnabled(installed: InstalledMod): PageAction {
  const { m } = installed;
  const enabling = !installed.enabled;
  return {
    path: endpoints.toggleModEnabled,
    post: { body: m.id },
    running: `${enabling ? 'Enabling' : 'Disabling'} ${m.name}`,
    done: `${enabling ? 'Enabled' : 'Disabled'} ${m.name}`,
    notDone: `${m.name} was not ${enabling ? 'enabled' : 'disabled'}`,
    happened: (game) => game?.mods[m.id]?.enabled === enabling,
  };
}

/** Adds the Proton override to the game's launch options in Steam's config (after a question). */
export function setLaunchOption(): PageAction {
  return {
    path: endpoints.setLaunchOption,
    post: {},
    running: "Setting Steam's launch option",
    done: "Set Steam's launch option",
    notDone: "Steam's launch option was not set",
  };
}

export function toggleModLoaderInstalled(game: SetupGame): PageAction {
  const installing = game.bep_in_ex === null;
  return {
    path: endpoints.toggleModLoaderInstalled,
    running: `${installing ? 'Installing' : 'Uninstalling'} ${loader}`,
    done: `${installing ? 'Installed' : 'Uninstalled'} ${loader}`,
    notDone: `${capitalised(loader)} was not ${installing ? 'installed' : 'uninstalled'}`,
    happened: (after) => after !== undefined && (after.bep_in_ex !== null) === installing,
  };
}

export function toggleModLoaderEnabled(game: SetupGame): PageAction {
  const enabling = !(game.bep_in_ex?.enabled ?? false);
  return {
    path: endpoints.toggleModLoaderEnabled,
    running: `${enabling ? 'Enabling' : 'Disabling'} ${loader}`,
    done: `${enabling ? 'Enabled' : 'Disabled'} ${loader}`,
    notDone: `${capitalised(loader)} was not ${enabling ? 'enabled' : 'disabled'}`,
    happened: (after) => after?.bep_in_ex?.enabled === enabling,
  };
}

export function launchGame(game: SetupGame): PageAction {
  return {
    path: endpoints.launchGame,
    post: {},
    running: `Starting ${game.game.name}`,
    done: `Asked to start ${game.game.name}`,
    notDone: `${game.game.name} was not started`,
  };
}

/**
 * The notice after an action, or null when it went through. A refusal is never shown as done;
 * without an outcome (an older program) the state alone decides.
 */
export function actionNotice(action: PageAction, outcome: Outcome | null, happened: boolean):
    { text: string; failed: boolean } {
  if (outcome === 'cancelled') return { text: `${action.notDone}: cancelled`, failed: true };
  if (outcome === 'refused' || !happened) return { text: action.notDone, failed: true };
  return { text: action.done, failed: false };
}

/**
 * Why the actions on the game folder cannot run now (its tooltip), or null when they can: a
 * folder that is gone (an unmounted drive) would fail every one.
 */
export function missingFolderReason(game: SetupGame | undefined): string | null {
  if (game?.install_path_exists !== false) return null;
  return `The game folder ${game.install_path} is missing: use Manage Games to choose where the game is now`;
}

/** The installed mods that the repository has another release of, by name. */
export function updatable(installed: InstalledMod[]): InstalledMod[] {
  return installed.filter((entry) => entry.version !== entry.m.version);
}

/** The notice after "Update all": how many went through, and where (or that a Cancel) stopped it. */
export function updateAllNotice(updated: number, total: number, stopped: InstalledMod | 'cancelled' | null): string {
  const mods = (n: number) => `${n} mod${n === 1 ? '' : 's'}`;
  if (stopped === null) return `Updated ${mods(updated)}`;
  if (stopped === 'cancelled') return `Updated ${updated} of ${mods(total)}; cancelled, so the rest were left`;
  return `Updated ${updated} of ${mods(total)}; ${stopped.m.name} was not updated, so the rest were left`;
}

function capitalised(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

const units = ['bytes', 'KB', 'MB', 'GB'];

/** A byte count for people: "512 bytes", "1.5 MB". */
export function byteText(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return unit === 0 ? `${value} bytes` : `${value.toFixed(1)} ${units[unit]}`;
}

const phases = { download: 'Downloading', extract: 'Extracting', save: 'Saving' } as const;

/** The line under the progress bar: "Downloading: 1.2 MB of 3.4 MB". */
export function progressText(phase: keyof typeof phases | null, done: number, total: number | null): string {
  const figures = total === null ? byteText(done) : `${byteText(done)} of ${byteText(total)}`;
  return phase === null ? figures : `${phases[phase]}: ${figures}`;
}
