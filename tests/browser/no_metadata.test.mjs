// The page when the mod repository cannot be reached, against the real program.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  closedPortUrl, launchBrowser, makeGameFolder, makeHome, openPage, screenshot, startVorlen, tempDir, texts,
} from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const notice = 'The mod repository could not be reached: only installed mods are shown.';

function storedState(installPath) {
  const mod = {
    id: 'BetterCamera', name: 'Better Camera', download: 'https://example.org/BetterCamera.zip',
    version: '1.0.0', extract_to_root: false, files: null, dev_mod: false, source: null,
    homepage: null, description: 'Lets the camera zoom further out.', vorlen_version: null,
  };
  return {
    selected_game: 'Desperados3',
    games: {
      Desperados3: {
        game: { id: 'Desperados3', name: 'Desperados III', appid: '610370', recommended_mods: ['Other'] },
        install_path: installPath,
        mods: { BetterCamera: { m: mod, version: '1.0.0', enabled: true } },
        bep_in_ex: { version: '5.4.4', enabled: true, hash: null },
      },
    },
    shown_messages: [],
  };
}

test('the stored game, mod loader and installed mods are shown with a notice', async (t) => {
  const dir = tempDir(t);
  const home = makeHome(path.join(dir, 'home'));
  const game = path.join(dir, 'game');
  fs.mkdirSync(path.join(makeGameFolder(game), 'BepInEx/core'), { recursive: true });
  fs.writeFileSync(path.join(game, 'BepInEx/core/BepInEx.dll'), 'core');
  fs.writeFileSync(path.join(game, 'doorstop_config.ini'), '');
  fs.mkdirSync(path.join(home.data, 'vorlen'), { recursive: true });
  fs.writeFileSync(path.join(home.data, 'vorlen', 'data.json'), JSON.stringify(storedState(home.native(game))));

  const program = await startVorlen(t, home, { metaHost: await closedPortUrl() });
  const page = await openPage(browser, program.url);
  t.after(() => page.context().close());
  await page.locator('.menubar--notice').waitFor();
  assert.equal((await page.locator('.menubar--notice').innerText()).trim(), notice);
  await page.getByText('Mod Loader installed and enabled').waitFor();
  assert.deepEqual(await texts(page, '.mod-list h3, .mod-list .mod-name'), ['Installed', 'Better Camera']);
  await page.locator('.spinner-container').waitFor({ state: 'detached' });
  await screenshot(page, 'no-metadata-light');
});

test('without a game the page still leaves the hourglass and says why nothing can be listed', async (t) => {
  const dir = tempDir(t);
  const home = makeHome(path.join(dir, 'home'));
  const program = await startVorlen(t, home, { metaHost: await closedPortUrl() });
  const page = await openPage(browser, program.url, { colorScheme: 'dark' });
  t.after(() => page.context().close());
  await page.locator('h2.main--no-game').waitFor();
  // The notice follows the failed fetch, which a loaded machine running wine can take a while to see.
  assert.equal((await page.locator('.menubar--notice').innerText({ timeout: 60_000 })).trim(), notice);
  await page.locator('.spinner-container').waitFor({ state: 'detached' });
  await screenshot(page, 'no-metadata-no-game-dark');

  await page.getByRole('button', { name: 'Shutdown server' }).click();
  assert.deepEqual(await program.child.done, { code: 0, signal: null });
});
