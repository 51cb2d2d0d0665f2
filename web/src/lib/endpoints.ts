// Every path of the local API the page calls, in one place. Mod ids are appended as they are:
// the server takes the rest of the path as the id.

export const endpoints = {
  state: '/api/state',
  metadata: '/api/metadata',
  getConfig: '/api/get_config',
  setConfig: '/api/set_config',
  findGameDirectory: '/api/find_game_directory',
  browseDirectory: (path: string) => '/api/browse_directory?path=' + encodeURIComponent(path),
  addGame: '/api/add_game',
  updateInstallPath: '/api/update_install_path',
  toggleModLoaderInstalled: '/api/toggle_modloader_installed',
  toggleModLoaderEnabled: '/api/toggle_modloader_enabled',
  installMod: (id: string) => '/api/install_mod/' + id,
  updateMod: (id: string) => '/api/update_mod/' + id,
  removeMod: (id: string) => '/api/remove_mod/' + id,
  open: (folder: 'game' | 'mods' | 'configs') => '/api/open/' + folder,
  update: '/api/update',
  shutdown: '/api/shutdown',
} as const;
