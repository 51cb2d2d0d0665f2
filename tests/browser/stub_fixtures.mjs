// Canned API answers for the stub server: one set-up game with the mod loader and a few mods.
export function mod(id, members = {}) {
  return {
    id, name: id, download: `https://example.org/${id}.dll`, version: '1.0.0', extract_to_root: false,
    files: null, dev_mod: false, source: null, homepage: null, description: null, vorlen_version: null,
    ...members,
  };
}

export function stateView({ bepInEx = { version: '5.4.4', enabled: true, hash: null }, installed = [],
                            recommended = [], os = 'linux', games = true } = {}) {
  const game = {
    game: { id: 'Desperados3', name: 'Desperados III', appid: '610370', recommended_mods: recommended },
    install_path: '/games/Desperados III',
    mods: Object.fromEntries(installed.map((entry) => [entry.m.id, entry])),
    bep_in_ex: bepInEx,
  };
  return {
    version: '0.1.0',
    selected_game: games ? 'Desperados3' : null,
    games: games ? { Desperados3: game } : {},
    os,
  };
}

export function metadataView({ version = '0.1.0', mods = [], gameMods = [] } = {}) {
  return {
    version, update: false,
    games: { Desperados3: { id: 'Desperados3', name: 'Desperados III', appid: '610370', recommended_mods: [] } },
    game_mods: { Desperados3: Object.fromEntries(gameMods.map((m) => [m.id, m])) },
    mods: Object.fromEntries(mods.map((m) => [m.id, m])),
  };
}

export function config(members = {}) {
  return { dark_mode: 'light', show_dev_mods: false, port: 0, check_for_updates: true, open_ui: 'none', ...members };
}

/** Answers of the endpoints that read the game folder, as a game without a log gives them. */
export function gameFolderAnswers() {
  return {
    progress: { action: null, phase: null, done: 0, total: null },
    find_game_directories: [],
    mod_loader_status: { log_exists: false, log_modified: null, ran_since_launch: null, plugins: [], errors: 0 },
    plugin_configs: [],
    mod_loader_log: { file: '/games/Desperados III/BepInEx/LogOutput.log', lines: [] },
    refresh_metadata: metadataView(),
    open_url: true,
  };
}
