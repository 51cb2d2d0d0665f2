// Small record builders for the unit tests.
import type { InstalledMod, Metadata, Mod, SetupGame } from './types';

export function mod(id: string, members: Partial<Mod> = {}): Mod {
  return {
    id, name: id, download: `https://example.org/${id}.dll`, version: '1.0.0',
    extract_to_root: false, files: null, dev_mod: false, source: null, homepage: null,
    description: null, vorlen_version: null, ...members,
  };
}

export function installed(m: Mod, version = m.version): InstalledMod {
  return { m, version, enabled: true };
}

export function setupGame(mods: InstalledMod[] = [], recommended: string[] = []): SetupGame {
  return {
    game: { id: 'Desperados3', name: 'Desperados III', appid: null, recommended_mods: recommended },
    install_path: '/games/d3',
    mods: Object.fromEntries(mods.map((entry) => [entry.m.id, entry])),
    bep_in_ex: { version: '5.4.4', enabled: true, hash: null },
  };
}

export function metadata(mods: Mod[], gameMods?: Mod[]): Metadata {
  return {
    version: '0.1.0', update: false, games: {},
    mods: Object.fromEntries(mods.map((m) => [m.id, m])),
    game_mods: gameMods ? { Desperados3: Object.fromEntries(gameMods.map((m) => [m.id, m])) } : {},
  };
}
