// Builds the three mod lists of the main page from the state and the metadata.
import type { InstalledMod, Metadata, Mod, SetupGame } from './types';

export interface ModLists {
  installed: InstalledMod[];
  recommended: Mod[];
  available: Mod[];
}

export const emptyModLists: ModLists = { installed: [], recommended: [], available: [] };

function byName(a: { name: string }, b: { name: string }): number {
  return a.name.localeCompare(b.name);
}

/**
 * The lists for the selected game, or null when there is no selected game (the page then keeps
 * what it had). Without metadata the installed mods are still listed, and nothing else is:
 * the repository is the only source of mods to install.
 */
export function buildModLists(game: SetupGame | undefined, gameId: string | null,
                              meta: Metadata | null): ModLists | null {
  if (!game) return null;
  const installed = Object.values(game.mods).sort((a, b) => byName(a.m, b.m));
  if (!meta) return { installed, recommended: [], available: [] };

  const candidates = Object.values(meta.mods);
  const ownMods = gameId === null ? undefined : meta.game_mods[gameId];
  if (ownMods) candidates.push(...Object.values(ownMods));

  const recommendedIds = new Set(game.game.recommended_mods);
  const listed = new Set<string>();
  const recommended: Mod[] = [];
  const available: Mod[] = [];
  for (const mod of candidates) {
    // A mod in both the common and the game's file is listed once, as the common one that
    // install_mod finds first: two rows of one id would install the same thing.
    if (Object.hasOwn(game.mods, mod.id) || listed.has(mod.id)) continue;
    listed.add(mod.id);
    (recommendedIds.has(mod.id) ? recommended : available).push(mod);
  }
  return { installed, recommended: recommended.sort(byName), available: available.sort(byName) };
}

/** Dev mods are for mod developers: listed only when the user asked for them. */
export function visibleMods(mods: Mod[], showDevMods: boolean): Mod[] {
  return showDevMods ? mods : mods.filter((mod) => !mod.dev_mod);
}
