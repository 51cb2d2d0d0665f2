// The page says only what the program did, against the real program: a game folder that went
// missing (actions refused, then disabled with the reason), the Cancel of a slow download, and
// BepInEx's combinable settings saved as one value, each save announced.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  dialogs, launchBrowser, makeGameFolder, makeHome, openPage, screenshot, startRepo, startVorlen, tempDir, waitFor,
  writeRepo,
} from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

// Two sections of BepInEx.cfg as BepInEx 5 writes it: the same flags setting in each.
const flagsSetting = (value, defaults) => [
  '## Which log levels to show in the console output.',
  '# Setting type: LogLevel',
  `# Default value: ${defaults}`,
  '# Acceptable values: None, Fatal, Error, Warning, Message, Info, Debug, All',
  '# Multiple values can be set at the same time by separating them with , (e.g. Debug, Warning)',
  `LogLevels = ${value}`,
  '',
];
const bepinexCfg = ['[Logging.Console]', '', ...flagsSetting('All', 'Fatal, Error, Warning, Message, Info'),
                    '[Logging.Disk]', '', ...flagsSetting('Fatal, Error, Warning, Message, Info', 'Fatal, Error, Warning, Message, Info'),
                    ''].join('\r\n');

/** An API call as a script makes it, outside the page. */
function call(program, endpoint, body) {
  const init = body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) };
  return fetch(program.url + 'api/' + endpoint, init);
}

async function setUp(t, { mods = [], slow } = {}) {
  const dir = tempDir(t);
  const repo = await startRepo(t, path.join(dir, 'repo'), { slow });
  await writeRepo(repo, { mods });
  const home = makeHome(path.join(dir, 'home'));
  const program = await startVorlen(t, home, { repo });
  const game = makeGameFolder(path.join(dir, 'game'));
  await call(program, 'add_game', home.native(game));
  await call(program, 'toggle_modloader_installed');
  return { dir, home, program, game };
}

async function open(t, program, options) {
  const page = await openPage(browser, program.url, options);
  t.after(() => page.context().close());
  await page.locator('.sidebar').waitFor();
  return page;
}

const boxes = (home) => dialogs(home).filter((d) => d.kind === 'message').map((d) => d.text);

test('a game folder gone since the page loaded: Launch is refused, not reported, then every action waits for it',
     async (t) => {
  const { dir, home, program, game } = await setUp(t, { mods: [{ id: 'Cam', name: 'Better Camera', version: '1.0.0' }] });
  await call(program, 'install_mod/Cam');
  const page = await open(t, program);
  await page.getByRole('switch', { name: 'Better Camera enabled' }).waitFor();
  // The drive is unmounted while the page still shows the folder.
  fs.renameSync(game, path.join(dir, 'unmounted'));

  await page.getByRole('button', { name: 'Launch', exact: true }).click();
  await page.getByText('Desperados III was not started').waitFor();
  assert.deepEqual(boxes(home), ["Path is invalid or doesn't exist"]);
  assert.equal(await page.getByText('Asked to start').count(), 0);
  assert.equal(await page.getByText('Waiting for BepInEx').count(), 0);

  const reason = `The game folder ${home.native(game)} is missing: use Manage Games to choose where the game is now`;
  const controls = [
    page.getByRole('button', { name: 'Launch', exact: true }),
    page.getByRole('button', { name: 'Uninstall', exact: true }),
    page.getByRole('button', { name: 'Disable', exact: true }),
    page.getByRole('button', { name: 'Plugins', exact: true }),
    page.getByRole('button', { name: 'Log', exact: true }),
    page.getByRole('button', { name: 'Game', exact: true }),
    page.getByRole('switch', { name: 'Better Camera enabled' }),
    page.getByRole('button', { name: 'Uninstall Better Camera' }),
  ];
  for (const control of controls) {
    await waitFor(() => control.isDisabled(), `${control} disabled`);
    assert.equal(await control.getAttribute('title'), reason, String(control));
  }
  await screenshot(page, 'missing-folder');

  // The notice leads to the place to fix it.
  const notice = page.locator('.missing-folder-notice');
  await notice.getByRole('button', { name: 'Manage Games' }).click();
  await page.getByRole('dialog', { name: 'Manage Games' }).waitFor();
  assert.deepEqual(boxes(home), ["Path is invalid or doesn't exist"], 'no action reached the program');
});

test('Cancel stops a slow download: the game folder stays as it was, the overlay keeps the keyboard', async (t) => {
  const slow = { rate: 64 * 1024, paths: ['/mods/Slow-1.0.0.zip'] };
  const { home, program, game } = await setUp(t, {
    slow, mods: [{ id: 'Slow', name: 'Slow Mod', version: '1.0.0', file: 'zip', size: 2048 * 1024 }],
  });
  const listing = (folder) => fs.readdirSync(folder, { recursive: true }).sort();
  const before = listing(game);
  const page = await open(t, program);

  await page.getByRole('button', { name: 'Install Slow Mod' }).click();
  const overlay = page.getByRole('dialog', { name: 'Installing Slow Mod' });
  await overlay.locator('.busy-progress[value]').waitFor();
  const cancel = overlay.getByRole('button', { name: 'Cancel' });
  await waitFor(() => cancel.evaluate((node) => node === document.activeElement), 'focus on Cancel');
  for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Tab']) {
    await page.keyboard.press(key);
    assert.equal(await page.evaluate(() => document.activeElement.closest('.busy-panel') !== null), true,
                 `focus left the overlay after ${key}`);
  }
  await screenshot(page, 'cancel-overlay');
  await cancel.click();

  await page.getByText('Slow Mod was not installed: cancelled').waitFor();
  await overlay.waitFor({ state: 'detached' });
  assert.deepEqual(boxes(home), ['Cancelled. Nothing was changed.']);
  assert.deepEqual(listing(game), before);
  assert.equal(await page.getByRole('button', { name: 'Install Slow Mod' }).isEnabled(), true);
  const state = await (await call(program, 'state')).json();
  assert.deepEqual(Object.keys(state.games.Desperados3.mods), []);
});

test('LogLevels is a set of boxes saved as the value BepInEx reads; saves are announced; Escape goes back',
     async (t) => {
  const { program, game } = await setUp(t);
  const file = path.join(game, 'BepInEx/config/BepInEx.cfg');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bepinexCfg);
  const page = await open(t, program);
  const notice = page.locator('.action-notice-region');

  await page.getByRole('button', { name: 'Plugins', exact: true }).click();
  await page.getByRole('button', { name: 'Settings of BepInEx' }).click();
  const section = page.getByRole('region', { name: 'Logging.Disk' });
  const levels = section.getByRole('group', { name: 'LogLevels' });
  const box = (name) => levels.getByRole('checkbox', { name, exact: true });
  // "Fatal, Error, Warning, Message, Info" in the file's [Logging.Disk].
  const values = () => fs.readFileSync(file, 'utf8').match(/^LogLevels = (.*)$/gm);
  assert.deepEqual(values(), ['LogLevels = All', 'LogLevels = Fatal, Error, Warning, Message, Info']);
  assert.deepEqual(await Promise.all(['Fatal', 'Info', 'Debug', 'All'].map((name) => box(name).isChecked())),
                   [true, true, false, false]);
  await screenshot(page, 'plugin-flags');

  await box('Debug').check();
  await waitFor(() => values()[1] === 'LogLevels = Fatal, Error, Warning, Message, Info, Debug', 'Debug added');
  await notice.getByText('Saved').waitFor();
  await box('Warning').uncheck();
  await waitFor(() => values()[1] === 'LogLevels = Fatal, Error, Message, Info, Debug', 'Warning taken away');
  assert.equal(values()[0], 'LogLevels = All', 'the other section is untouched');
  await waitFor(() => box('Warning').isChecked().then((checked) => !checked), 'the box follows the file');

  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Settings of BepInEx' }).waitFor();
  assert.equal(await page.getByRole('dialog', { name: 'Plugins' }).count(), 1, 'Escape went back, not out');
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.getByRole('checkbox', { name: 'Show dev mods' }).check();
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await notice.getByText('Saved').waitFor();
});
