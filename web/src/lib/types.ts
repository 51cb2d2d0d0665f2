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
  /** What the release changed, as plain text; absent when the repository gives none. */
  changelog?: string | null;
  /** In the metadata view: whether this program meets `vorlen_version`. */
  vorlen_version_met?: boolean;
}

export interface InstalledMod {
  m: Mod;
  version: string;
  enabled: boolean;
  /** In the state view: off, and its files are nowhere (deleted from vorlen-disabled). */
  files_missing?: boolean;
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
  /** In the state view only: whether the installation folder exists now. */
  install_path_exists?: boolean;
  /** In the state view only, with a missing folder: why it counts as missing, when known. */
  install_path_missing_reason?: string;
  /** Whether the folder held the game's executable when it was set up. */
  recognised?: boolean | null;
}

/** The answer of /api/state. */
export interface StateView {
  version: string;
  selected_game: string | null;
  games: Record<string, SetupGame>;
  os: string;
  /** False for a build without an update key; absent from older programs. */
  can_verify_updates?: boolean;
}

/** The answer of /api/metadata (when metadata is loaded). */
export interface Metadata {
  version: string;
  update: boolean;
  games: Record<string, Game>;
  game_mods: Record<string, Record<string, Mod>>;
  mods: Record<string, Mod>;
  /** When the metadata was fetched, ms since the Unix epoch; absent from older programs. */
  fetched?: number | null;
  /** False while the metadata shown is a stored copy the repository could not replace. */
  fresh?: boolean;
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

/** The answer of /api/progress: what the running action has got through. */
export interface Progress {
  action: string | null;
  phase: 'download' | 'extract' | 'save' | null;
  done: number;
  total: number | null;
}

export type Store = 'steam' | 'gog' | 'epic' | 'heroic' | 'default';

/** One entry of /api/find_game_directories. */
export interface GameDirectory {
  path: string;
  store: Store;
  found_in: string;
}

/** The answer of /api/mod_loader_status. */
export interface ModLoaderStatus {
  log_exists: boolean;
  log_modified: number | null;
  ran_since_launch: boolean | null;
  plugins: { name: string; version: string }[];
  errors: number;
}

export interface PluginConfigEntry {
  key: string;
  value: string;
  type: string | null;
  default: string | null;
  description: string | null;
  acceptable: string[] | null;
  /** Several acceptable values may be combined, joined with ", " (a flags enum); absent from older answers. */
  multiple?: boolean;
  /** The bounds as numbers (a file may write them with a decimal comma; older answers as text). */
  range: { from: number | string; to: number | string } | null;
}

/** One file of /api/plugin_configs. */
export interface PluginConfigFile {
  file: string;
  plugin: string | null;
  version: string | null;
  hash: string;
  sections: { name: string; entries: PluginConfigEntry[] }[];
}

export interface LogLine {
  level: string | null;
  source: string | null;
  text: string;
}

/** The answer of /api/mod_loader_log. */
export interface ModLoaderLog {
  /** Null while BepInEx has not written a log. */
  file: string | null;
  lines: LogLine[];
}

/** One mod of a profile, as GET /api/profiles and the share code hold it. */
export interface ProfileMod {
  id: string;
  version: string;
  enabled: boolean;
}

export interface Profile {
  name: string;
  mods: ProfileMod[];
  /** The names of its settings files in BepInEx/config. */
  settings: string[];
}

export interface Profiles {
  active: string | null;
  profiles: Profile[];
}

export interface ProfileExport {
  code: string;
  file_name: string;
  file: unknown;
}

/** What import_profile answers: what the code holds, and whether it was saved. */
export interface ProfileImport {
  name: string;
  missing: string[];
  other_version: string[];
  mods: (ProfileMod & { name: string | null })[];
  settings: string[];
  saved: boolean;
}

/** Whether Steam runs the game under Proton and its launch options hold the override (Linux). */
export interface LaunchOptionView {
  supported: boolean;
  proton: boolean;
  proton_text: string;
  /** Null when Steam's user config could not be read (then `problem` says why). */
  override: boolean | null;
  launch_options: string | null;
  local_config: string | null;
  steam_running: boolean;
  problem: string | null;
}
