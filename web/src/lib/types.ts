// The records the page reads from the local API, in their JSON form.

export interface Game {
  id: string;
  name: string;
  appid: string | null;
  recommended_mods: string[];
}

export interface Mod {
  id: string;
  name: string;
  download: string;
  version: string;
  extract_to_root: boolean;
  files: string[] | null;
  dev_mod: boolean;
  source: string | null;
  homepage: string | null;
  description: string | null;
  vorlen_version: string | null;
}

export interface InstalledMod {
  m: Mod;
  version: string;
  enabled: boolean;
}

export interface BepInExInfo {
  version: string | null;
  enabled: boolean;
  hash: string | null;
}

export interface SetupGame {
  game: Game;
  install_path: string;
  mods: Record<string, InstalledMod>;
  bep_in_ex: BepInExInfo | null;
}

/** The answer of /api/state. */
export interface StateView {
  version: string;
  selected_game: string | null;
  games: Record<string, SetupGame>;
  os: string;
}

/** The answer of /api/metadata (when metadata is loaded). */
export interface Metadata {
  version: string;
  update: boolean;
  games: Record<string, Game>;
  game_mods: Record<string, Record<string, Mod>>;
  mods: Record<string, Mod>;
}

export type DarkMode = 'system' | 'dark' | 'light';
export type UiMode = 'chromium' | 'browser' | 'none';

/** The answer of /api/get_config, and the body of /api/set_config. */
export interface Config {
  dark_mode: DarkMode;
  show_dev_mods: boolean;
  port: number;
  check_for_updates: boolean;
  open_ui: UiMode;
}
