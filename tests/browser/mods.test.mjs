// The mod loader and mods through the page, against the real program and repository.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  dialogs, launchBrowser, makeGameFolder, makeHome, openPage, screenshot, startRepo, startVorlen, stopVorlen, tempDir,
  texts, waitFor, windowsBuild, writeRepo,
} from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const camera = (version) => ({
  id: 'BetterCamera', name: 'Better Camera', version, file: 'zip',
  description: 'Lets the camera zoom further out.',
  source: 'https://example.org/camera', homepage: 'https://example.org/camera',
});
const repoSpec = (cameraVersion) => ({
  recommended: ['BetterCamera', 'DevConsole'],
  mods: [
    camera(cameraVersion),
    { id: 'DevConsole', name: 'Dev Console', version: '1.0.0', dev_mod: true },
    { id: 'FasterSpeech', name: 'faster Speech', version: '0.3.0', description: 'Speeds up dialogue.',
      source: 'https://example.org/speech/src', homepage: 'https://example.org/speech' },
    { id: 'ModDevTools', name: 'Mod Dev Tools', version: '2.0.0', dev_mod: true },
  ],
  game_mods: [{ id: 'SaveAnywhere', name: 'Save Anywhere', version: '1.0.0', file: 'zip',
                homepage: 'https://example.org/saves' }],
});

async function open(t, program) {
  const page = await openPage(browser, program.url);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: program.url });
  t.after(() => page.context().close());
  await page.locator('.sidebar').waitFor();
  return page;
}

/** Texts of the mod list: sub-headings as "# name", entries as "name version". */
function modList(page) {
  return page.locator('.mod-list').evaluate((list) => [...list.querySelectorAll('h3, .mod')].map((node) =>
    node.tagName === 'H3' ? '# ' + node.textContent.trim()
      : node.querySelector('.mod-name').textContent + ' ' + node.querySelector('.mod-version').textContent));
}

async function waitForList(page, expected) {
  await waitFor(async () => JSON.stringify(await modList(page)) === JSON.stringify(expected),
                `the list ${JSON.stringify(expected)}`).catch(async (error) => {
    assert.deepEqual(await modList(page), expected, error.message);
  });
}

/** The description fills every column of its row but the first, 40px wide. */
async function assertSpansAfterFirstColumn(entry) {
  const box = await entry.boundingBox();
  const description = await entry.locator('.mod-description').boundingBox();
  assert.ok(Math.abs(description.x - (box.x + 40)) < 1, `starts after 40px: ${description.x - box.x}`);
  assert.ok(Math.abs(description.x + description.width - (box.x + box.width)) < 1, 'ends at the row\'s end');
}

const row = (page, name) => page.locator('.mod', { has: page.locator('.mod-name', { hasText: name }) });

test('mod loader, mod lists, expansion, installing, updating and removing a mod', async (t) => {
  const dir = tempDir(t);
  const repo = await startRepo(t, path.join(dir, 'repo'));
  await writeRepo(repo, repoSpec('1.0.0'));
  const home = makeHome(path.join(dir, 'home'));
  const game = path.join(dir, 'game');
  makeGameFolder(game);
  let program = await startVorlen(t, home, { repo });
  const added = await fetch(program.url + 'api/add_game', { method: 'POST', body: JSON.stringify(home.native(game)) });
  assert.equal(await added.text(), 'true');

  let page = await open(t, program);
  await page.getByRole('button', { name: 'Install' }).click();
  await page.getByText('Mod Loader installed and enabled').waitFor();
  assert.deepEqual((await texts(page, '.sidebar p')).slice(0, 2), ['Mod Loader installed and enabled', 'BepInEx v5.4.4']);
  assert.ok(fs.existsSync(path.join(game, 'BepInEx/core/BepInEx.dll')));
  assert.ok(fs.existsSync(path.join(game, 'winhttp.dll')));
  assert.equal(await page.getByRole('button', { name: 'Uninstall' }).first().getAttribute('title'),
               'Install the BepInEx Mod Loader for Desperados III');

  // Proton needs the DLL override to load the mod loader; the Windows build has no Proton.
  const launch = page.locator('.proton-launch-option');
  if (windowsBuild) {
    assert.equal(await launch.count(), 0);
  } else {
    assert.equal(await launch.locator('code').innerText(), 'WINEDLLOVERRIDES="winhttp=n,b" %command%');
    assert.match(await launch.locator('p').innerText(), /Properties → Launch Options/);
    await launch.getByRole('button', { name: 'Copy' }).click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'WINEDLLOVERRIDES="winhttp=n,b" %command%');
  }

  // Recommended and available, sorted by name, dev mods hidden; the game's own mods included.
  await waitForList(page, ['# Recommended', 'Better Camera v1.0.0', '# Available', 'faster Speech v0.3.0',
                           'Save Anywhere v1.0.0']);
  await screenshot(page, 'mods-light');

  // Disable and enable move the entry files.
  await page.getByRole('button', { name: 'Disable' }).click();
  await page.getByText('Mod Loader installed but disabled').waitFor();
  assert.ok(fs.existsSync(path.join(game, 'BepInEx/winhttp.dll')));
  assert.ok(!fs.existsSync(path.join(game, 'winhttp.dll')));
  const enable = page.getByRole('button', { name: 'Enable', exact: true });
  assert.equal(await enable.getAttribute('title'), 'Enable the BepInEx Mod Loader');
  await enable.click();
  await page.getByText('Mod Loader installed and enabled').waitFor();
  assert.ok(fs.existsSync(path.join(game, 'winhttp.dll')));
  assert.match(await page.getByRole('button', { name: 'Disable' }).getAttribute('title'), /^Disable The BepInEx Mod Loader/);

  // One expanded entry for the whole page; the description area keeps it open.
  await row(page, 'Better Camera').click();
  const description = page.locator('.mod-description');
  assert.deepEqual(await texts(page, '.mod-description p'),
                   ['Lets the camera zoom further out.', 'Source/Homepage: https://example.org/camera']);
  await row(page, 'faster Speech').click();
  assert.deepEqual(await texts(page, '.mod-description p'), ['Speeds up dialogue.',
    'Source: https://example.org/speech/src', 'Homepage: https://example.org/speech']);
  await description.click();
  assert.equal(await description.count(), 1);
  await screenshot(page, 'expanded-light');
  await row(page, 'faster Speech').locator('.mod-name').click();
  assert.equal(await description.count(), 0);
  await row(page, 'Save Anywhere').click();
  assert.deepEqual(await texts(page, '.mod-description p'), ['', 'Homepage: https://example.org/saves']);
  await assertSpansAfterFirstColumn(row(page, 'Save Anywhere'));

  // Installing moves the mod to Installed; the hidden dev mod keeps Recommended's heading.
  await row(page, 'Better Camera').getByRole('button', { name: 'Install' }).click();
  await waitForList(page, ['# Installed', 'Better Camera v1.0.0', '# Recommended', '# Available',
                           'faster Speech v0.3.0', 'Save Anywhere v1.0.0']);
  assert.equal(fs.readFileSync(path.join(game, 'BepInEx/plugins/BetterCamera/BetterCamera.dll'), 'utf8'),
               'BetterCamera 1.0.0');
  const update = row(page, 'Better Camera').getByRole('button', { name: 'Update' });
  assert.equal(await update.isDisabled(), true);
  assert.equal(await update.getAttribute('title'), 'Latest version installed');
  // The expanded entry stays expanded while the lists are rebuilt.
  assert.equal(await row(page, 'Save Anywhere').locator('.mod-description').count(), 1);

  await row(page, 'Better Camera').click();
  await assertSpansAfterFirstColumn(row(page, 'Better Camera'));

  // A new release in the repository: the next run offers the update.
  assert.equal((await stopVorlen(program)).code, 0);
  await page.context().close();
  await writeRepo(repo, repoSpec('1.1.0'));
  program = await startVorlen(t, home, { repo });
  page = await open(t, program);
  await waitForList(page, ['# Installed', 'Better Camera v1.0.0', '# Recommended', '# Available',
                           'faster Speech v0.3.0', 'Save Anywhere v1.0.0']);
  const stale = row(page, 'Better Camera');
  // The stored list shows before the metadata that marks the version stale has arrived.
  await waitFor(async () => /\berror\b/.test(await stale.locator('.mod-version').getAttribute('class')),
                'the installed version marked as out of date');
  assert.equal(await stale.getByRole('button', { name: 'Update' }).isDisabled(), false);
  assert.equal(await stale.getByRole('button', { name: 'Update' }).getAttribute('title'), 'Update to v1.1.0');
  await screenshot(page, 'update-light');
  await stale.getByRole('button', { name: 'Update' }).click();
  await waitForList(page, ['# Installed', 'Better Camera v1.1.0', '# Recommended', '# Available',
                           'faster Speech v0.3.0', 'Save Anywhere v1.0.0']);
  assert.doesNotMatch(await stale.locator('.mod-version').getAttribute('class'), /\berror\b/);
  assert.equal(await stale.getByRole('button', { name: 'Update' }).isDisabled(), true);
  assert.equal(fs.readFileSync(path.join(game, 'BepInEx/plugins/BetterCamera/BetterCamera.dll'), 'utf8'),
               'BetterCamera 1.1.0');

  await stale.getByRole('button', { name: 'Uninstall' }).click();
  await waitForList(page, ['# Recommended', 'Better Camera v1.1.0', '# Available', 'faster Speech v0.3.0',
                           'Save Anywhere v1.0.0']);
  assert.ok(!fs.existsSync(path.join(game, 'BepInEx/plugins/BetterCamera')));

  // Dev mods appear once the setting is saved.
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.locator('#show-dev-mods').check();
  await page.locator('.dialog-content').getByRole('button', { name: 'Save' }).click();
  await page.locator('.dialog-content').waitFor({ state: 'detached' });
  await waitForList(page, ['# Recommended', 'Better Camera v1.1.0', 'Dev Console v1.0.0', '# Available',
                           'faster Speech v0.3.0', 'Mod Dev Tools v2.0.0', 'Save Anywhere v1.0.0']);

  // Removing the mod loader asks first; "no" keeps it, "yes" removes it.
  fs.writeFileSync(home.dialogAnswers, 'no\nyes\n');
  await page.getByRole('button', { name: 'Uninstall' }).first().click();
  await waitFor(() => dialogs(home).length === 1, 'the question');
  await page.locator('.spinner-container.busy').waitFor({ state: 'detached' });
  assert.ok(fs.existsSync(path.join(game, 'BepInEx')));
  await page.getByText('Mod Loader installed and enabled').waitFor();
  await page.getByRole('button', { name: 'Uninstall' }).first().click();
  await page.getByText('Mod Loader not installed').waitFor();
  assert.deepEqual(dialogs(home).map((d) => [d.title, d.answer]), [['Are you sure?', 'no'], ['Are you sure?', 'yes']]);
  assert.ok(!fs.existsSync(path.join(game, 'BepInEx')));
  await page.locator('.not-installed').waitFor();
  assert.equal(await page.locator('.proton-launch-option').count(), 0);
});
