// Setting up the game through the page, against the real program.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  dialogs, launchBrowser, makeGameFolder, makeHome, openPage, readJson, screenshot, startRepo, startVorlen, tempDir,
  texts, waitFor, writeRepo,
} from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

async function start(t, { steamFolder = true } = {}) {
  const dir = tempDir(t);
  const repo = await startRepo(t, path.join(dir, 'repo'));
  await writeRepo(repo, {});
  const home = makeHome(path.join(dir, 'home'));
  if (steamFolder) makeGameFolder(home.steamGame);
  const program = await startVorlen(t, home, { repo });
  const page = await openPage(browser, program.url);
  t.after(() => page.context().close());
  return { dir, home, program, page };
}

const dataFile = (home) => path.join(home.data, 'vorlen', 'data.json');
const field = (page) => page.locator('.dialog-content input[name="installation_dir"]');
const errorLine = (page) => page.locator('.dialog-content p.error');

test('without a game the page says how to add one, and adding the found folder sets it up', async (t) => {
  const { home, page } = await start(t);
  const heading = page.locator('h2.main--no-game');
  await heading.waitFor();
  assert.equal((await heading.innerText()).trim(), 'No game setup. Use the "Add Game" button above to add one.');
  const select = page.locator('.game-selection--select');
  assert.equal(await select.isDisabled(), true);
  assert.deepEqual(await texts(page, '.game-selection--select option'),
                   ['No game setup. Use the button on the right to add one -->']);
  assert.equal(await page.getByRole('button', { name: 'Add Game' }).isDisabled(), false);
  assert.equal(await page.getByRole('button', { name: 'Manage Games' }).isDisabled(), true);
  await screenshot(page, 'no-game-light');

  await page.getByRole('button', { name: 'Add Game' }).click();
  await waitFor(async () => (await field(page).inputValue()) === home.native(home.steamGame), 'the found folder');
  assert.equal(await field(page).isDisabled(), false);
  await screenshot(page, 'add-game-light');
  await page.getByRole('button', { name: 'Save' }).click();
  await page.locator('.dialog-content').waitFor({ state: 'detached' });

  await page.getByText('Mod Loader not installed').waitFor();
  await page.getByText('Use the button below to install it').waitFor();
  await page.locator('.not-installed h2', { hasText: 'The BepInEx Mod Loader is not installed' }).waitFor();
  await heading.waitFor({ state: 'detached' });
  assert.deepEqual(await texts(page, '.game-selection--select option'), ['Desperados III']);
  assert.equal(await page.getByRole('button', { name: 'Add Game' }).isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Manage Games' }).isDisabled(), false);
  assert.equal(await page.locator('.game-selection--select').isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Enable' }).isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Mods', exact: true }).isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Game', exact: true }).isDisabled(), false);
  await screenshot(page, 'not-installed-light');

  const state = readJson(dataFile(home));
  assert.equal(state.selected_game, 'Desperados3');
  assert.equal(state.games.Desperados3.install_path, home.native(home.steamGame));
});

test('a typed path, the folder chooser answered and cancelled, and the server\'s refusal', async (t) => {
  const { dir, home, page } = await start(t, { steamFolder: false });
  const chosen = home.native(makeGameFolder(path.join(dir, 'chosen game')));
  const typed = home.native(makeGameFolder(path.join(dir, 'typed game')));
  const nowhere = home.native(path.join(dir, 'nowhere'));
  const startAt = home.native('/start here');
  fs.writeFileSync(home.dialogAnswers, `${chosen}\ncancel\n`);

  await page.getByRole('button', { name: 'Add Game' }).click();
  await waitFor(async () => !(await field(page).isDisabled()), 'the loading state to end');
  assert.equal(await field(page).inputValue(), '', 'no Steam folder: nothing found');

  await field(page).fill(startAt);
  await page.getByRole('button', { name: 'Browse' }).click();
  await waitFor(async () => (await field(page).inputValue()) === chosen, 'the chosen folder');
  const cancelled = page.waitForResponse((response) => response.url().includes('/api/browse_directory'));
  await page.getByRole('button', { name: 'Browse' }).click();
  await (await cancelled).finished();
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
  assert.equal(await field(page).inputValue(), chosen, 'a cancel keeps the path');
  assert.equal(await errorLine(page).count(), 0);
  assert.deepEqual(dialogs(home).map((d) => [d.kind, d.title, d.default_path, d.answer]), [
    ['folder', 'Browse directory', startAt, chosen],
    ['folder', 'Browse directory', chosen, null],
  ]);

  await field(page).fill(nowhere);
  await page.getByRole('button', { name: 'Save' }).click();
  await errorLine(page).waitFor();
  assert.equal(await errorLine(page).innerText(), 'Path is invalid or doesn\'t exist');
  await screenshot(page, 'add-game-error-light');

  await field(page).fill(typed);
  await page.getByRole('button', { name: 'Save' }).click();
  await page.locator('.dialog-content').waitFor({ state: 'detached' });
  await page.getByText('Mod Loader not installed').waitFor();
  assert.equal(readJson(dataFile(home)).games.Desperados3.install_path, typed);

  // Manage Games starts from the stored path and changes it.
  await page.getByRole('button', { name: 'Manage Games' }).click();
  assert.equal(await field(page).inputValue(), typed);
  await field(page).fill(nowhere);
  await page.getByRole('button', { name: 'Save' }).click();
  await errorLine(page).waitFor();
  assert.equal(await errorLine(page).innerText(), 'Path is invalid or doesn\'t exist');
  await field(page).fill(chosen);
  await page.getByRole('button', { name: 'Save' }).click();
  await page.locator('.dialog-content').waitFor({ state: 'detached' });
  assert.equal(readJson(dataFile(home)).games.Desperados3.install_path, chosen);

  // Cancel sends nothing.
  await page.getByRole('button', { name: 'Manage Games' }).click();
  await field(page).fill(typed);
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.locator('.dialog-content').waitFor({ state: 'detached' });
  assert.equal(readJson(dataFile(home)).games.Desperados3.install_path, chosen);
});
