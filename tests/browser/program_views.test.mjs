// The views that read the game folder, against the real program: the per-mod switch, plugin
// settings written to the .cfg file, the log view over a LogOutput.log, and the troubleshooting text.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  launchBrowser, makeGameFolder, makeHome, openPage, startRepo, startVorlen, tempDir, texts, waitFor, windowsBuild,
  writeRepo,
} from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const cfg = [
  '## Settings file was created by plugin Precise Rotation v1.0.1',
  '## Plugin GUID: com.example.PreciseRotation',
  '',
  '[General]',
  '',
  '## Key to toggle precise rotation',
  '# Setting type: KeyCode',
  '# Default value: LeftAlt',
  '# Acceptable values: None, LeftAlt, RightAlt, F1',
  'RotationModifier = LeftAlt',
  '',
  '## Turns the override on',
  '# Setting type: Boolean',
  '# Default value: false',
  'OverrideRotation = false',
  '',
  '## How strong',
  '# Setting type: Single',
  '# Default value: 1',
  '# Acceptable value range: From 0,5 to 4',
  'Strength = 2',
  '',
].join('\r\n');

const log = [
  '[Message:   BepInEx] BepInEx 5.4.4.0 - Desperados III',
  '[Info   :   BepInEx] Loading [Better Camera 1.0.0]',
  '[Error  :Better Camera] NullReferenceException: Object reference not set',
  '  at BetterCamera.Plugin.Awake () [0x00000] in <filename unknown>:0',
  '[Warning:   BepInEx] Slow plugin',
  '[Message:   BepInEx] Chainloader startup complete',
  '',
].join('\r\n');

test('switch, plugin settings, log and troubleshooting, against the program', async (t) => {
  const dir = tempDir(t);
  const repo = await startRepo(t, path.join(dir, 'repo'));
  await writeRepo(repo, { mods: [{ id: 'BetterCamera', name: 'Better Camera', version: '1.0.0', file: 'zip' }] });
  const home = makeHome(path.join(dir, 'home'));
  const program = await startVorlen(t, home, { repo });
  const game = makeGameFolder(path.join(home.profile, 'Games', 'Desperados III'));
  await fetch(program.url + 'api/add_game', { method: 'POST', body: JSON.stringify(home.native(game)) });
  await fetch(program.url + 'api/toggle_modloader_installed');
  await fetch(program.url + 'api/install_mod/BetterCamera');
  fs.mkdirSync(path.join(game, 'BepInEx/config'), { recursive: true });
  const cfgFile = path.join(game, 'BepInEx/config/com.example.PreciseRotation.cfg');
  fs.writeFileSync(cfgFile, cfg);
  fs.writeFileSync(path.join(game, 'BepInEx/LogOutput.log'), log);

  const page = await openPage(browser, program.url);
  t.after(() => page.context().close());
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: program.url });

  // The switch moves the mod's files out of BepInEx's sight and back.
  const plugin = path.join(game, 'BepInEx/plugins/BetterCamera/BetterCamera.dll');
  const toggle = page.getByRole('switch', { name: 'Better Camera enabled' });
  await toggle.click();
  await page.getByText('Disabled Better Camera').waitFor();
  assert.equal(fs.existsSync(plugin), false);
  assert.equal(await toggle.isChecked(), false);
  await toggle.click();
  await page.getByText('Enabled Better Camera').waitFor();
  assert.equal(fs.readFileSync(plugin, 'utf8'), 'BetterCamera 1.0.0');

  // Plugin settings: each change is written into the file, the rest of it kept.
  await page.getByRole('button', { name: 'Plugins' }).click();
  const dialog = page.getByRole('dialog', { name: 'Plugins' });
  await dialog.getByRole('button', { name: 'Settings of Precise Rotation v1.0.1' }).click();
  assert.equal(await dialog.getByRole('combobox', { name: 'RotationModifier' }).inputValue(), 'LeftAlt');
  await dialog.getByRole('checkbox', { name: 'OverrideRotation' }).check();
  await waitFor(() => fs.readFileSync(cfgFile, 'utf8').includes('OverrideRotation = true'), 'the file written');
  assert.equal(fs.readFileSync(cfgFile, 'utf8'), cfg.replace('OverrideRotation = false', 'OverrideRotation = true'));
  const strength = dialog.getByRole('spinbutton', { name: 'Strength' });
  await strength.fill('9');
  await strength.press('Enter');
  await dialog.getByRole('alert').waitFor();
  assert.match(await dialog.getByRole('alert').innerText(), /Strength|range|9/);
  await dialog.getByRole('combobox', { name: 'RotationModifier' }).selectOption('F1');
  await waitFor(() => fs.readFileSync(cfgFile, 'utf8').includes('RotationModifier = F1'), 'the list written');
  await dialog.getByRole('button', { name: 'Reset RotationModifier to its default' }).click();
  await waitFor(() => fs.readFileSync(cfgFile, 'utf8').includes('RotationModifier = LeftAlt'), 'the default written');
  // Escape goes back to the list of plugins first, then closes.
  await page.keyboard.press('Escape');
  await dialog.getByRole('button', { name: 'Settings of Precise Rotation v1.0.1' }).waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  // The log, coloured by level and filtered.
  await page.getByRole('button', { name: 'Log', exact: true }).click();
  const lines = page.locator('.log-line');
  await lines.first().waitFor();
  assert.deepEqual(await lines.evaluateAll((nodes) => nodes.map((n) => n.className.split(' ')[1])),
                   ['log-info', 'log-info', 'log-error', 'log-error', 'log-warning', 'log-info']);
  await page.getByRole('radio', { name: 'Errors and warnings' }).check();
  assert.equal(await lines.count(), 3);
  fs.appendFileSync(path.join(game, 'BepInEx/LogOutput.log'), '[Fatal  :   BepInEx] Out of memory\r\n');
  await waitFor(async () => (await lines.count()) === 4, 'the new line', 6000);
  await page.keyboard.press('Escape');

  // Troubleshooting: on the clipboard, the home folder written as ~.
  await page.getByRole('button', { name: 'Copy troubleshooting info' }).click();
  await page.getByText('Copied the troubleshooting info').waitFor();
  const text = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(text, /Better Camera/);
  assert.equal(text.includes(home.native(home.profile)), false, text);
  assert.match(text, windowsBuild ? /~\\Games\\Desperados III/ : /~\/Games\/Desperados III/);
});
