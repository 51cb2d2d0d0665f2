// Finding the game and launching it through the page, against the real program: the Steam
// library in a fake home, the desktop opener as Steam, and a log written as BepInEx writes it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  GAME_NAME, launchBrowser, makeGameFolder, makeHome, openPage, screenshot, standInSteam, startRepo, startVorlen, tempDir,
  texts, waitFor, writeRepo,
} from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

test('Add Game offers the Steam install, Launch starts it through Steam and reports BepInEx', async (t) => {
  const dir = tempDir(t);
  const repo = await startRepo(t, path.join(dir, 'repo'));
  await writeRepo(repo, {});
  const home = makeHome(path.join(dir, 'home'));
  const steam = home.steamRoot;
  const game = makeGameFolder(path.join(steam, 'steamapps/common/Desperados III Folder'));
  fs.writeFileSync(path.join(steam, 'steamapps/appmanifest_610370.acf'),
                   `"AppState"\n{\n\t"appid"\t\t"610370"\n\t"name"\t\t"${GAME_NAME}"\n\t"installdir"\t\t"Desperados III Folder"\n}\n`);
  const steamStandIn = standInSteam(home, dir);
  const program = await startVorlen(t, home, { repo, env: steamStandIn.env });
  const page = await openPage(browser, program.url);
  t.after(() => page.context().close());

  await page.getByRole('button', { name: 'Add Game' }).click();
  const found = page.getByRole('group', { name: 'Installations found:' });
  await found.waitFor();
  assert.deepEqual(await texts(page, '.game-candidate'), [`Steam ${home.native(game)}`]);
  await waitFor(async () => (await page.locator('input[name="installation_dir"]').inputValue()) === home.native(game),
                'the field');
  await page.getByRole('button', { name: 'Save' }).click();
  await page.locator('.dialog-content').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Install', exact: true }).click();
  await page.getByText('Mod Loader installed and enabled').waitFor();

  await page.getByRole('button', { name: 'Launch', exact: true }).click();
  await waitFor(() => steamStandIn.calls().length === 1, 'Steam');
  assert.deepEqual(steamStandIn.calls(), [['steam://rungameid/610370']]);
  await page.getByText('Waiting for BepInEx to start in the game ...').waitFor();
  fs.writeFileSync(path.join(game, 'BepInEx/LogOutput.log'), [
    '[Message:   BepInEx] BepInEx 5.4.4.0 - Desperados III',
    '[Info   :   BepInEx] Loading [Better Camera 1.0.0]',
    '[Info   :   BepInEx] Loading [Faster Speech 0.3.0]',
    '[Error  :Better Camera] Could not find the camera rig',
    '[Warning:Faster Speech] Slow voice lines',
    '[Error  :Better Camera] Camera rig still missing',
    '[Fatal  :Faster Speech] Out of words',
    '[Message:   BepInEx] Chainloader startup complete', ''].join('\r\n'));
  // Every error of the run counts, not only what was loaded; the Log is one click away.
  await page.getByText('BepInEx ran: 2 plugins, 3 errors').waitFor({ timeout: 10_000 });
  await screenshot(page, 'launch-ran');
  await page.locator('.launch-status').getByRole('button', { name: 'see the Log' }).click();
  await page.getByRole('dialog').getByText('Out of words').waitFor();
});
