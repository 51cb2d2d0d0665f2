// Profiles, share codes, "Launch without mods" and an update's changelog through the page,
// against the real program and repository.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  GAME_NAME, launchBrowser, makeGameFolder, makeHome, openPage, standInSteam, startRepo, startVorlen, stopVorlen,
  tempDir, texts, waitFor, writeRepo,
} from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const camera = (version, changelog) => ({
  id: 'BetterCamera', name: 'Better Camera', version, file: 'zip', ...(changelog ? { changelog } : {}),
});
const speech = { id: 'FasterSpeech', name: 'Faster Speech', version: '0.3.0', file: 'zip' };

async function open(t, program) {
  const page = await openPage(browser, program.url);
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: program.url });
  t.after(() => page.context().close());
  return page;
}

/** A Steam install of the game, added through Add Game, with the mod loader installed. */
async function steamSetup(t, spec) {
  const dir = tempDir(t);
  const repo = await startRepo(t, path.join(dir, 'repo'));
  await writeRepo(repo, spec);
  const home = makeHome(path.join(dir, 'home'));
  const game = makeGameFolder(path.join(home.steamRoot, 'steamapps/common', GAME_NAME));
  fs.writeFileSync(path.join(home.steamRoot, 'steamapps/appmanifest_610370.acf'),
                   `"AppState"\n{\n\t"appid"\t\t"610370"\n\t"name"\t\t"${GAME_NAME}"\n\t"installdir"\t\t"${GAME_NAME}"\n}\n`);
  const steam = standInSteam(home, dir);
  const program = await startVorlen(t, home, { repo, env: steam.env });
  const page = await open(t, program);
  await page.getByRole('button', { name: 'Add Game' }).click();
  await waitFor(async () => (await page.locator('input[name="installation_dir"]').inputValue()) === home.native(game),
                'the found installation');
  await page.getByRole('button', { name: 'Save' }).click();
  await page.locator('.dialog-content').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Install', exact: true }).click();
  await page.getByText('Mod Loader installed and enabled').waitFor();
  return { dir, repo, home, game, steam, program, page };
}

const row = (page, name) => page.locator('.mod-list li').filter({ hasText: name });
const installedNames = (page) => texts(page, 'section[aria-labelledby="mods-installed"] .mod-name');

test('profiles: a new one, a switch back, sharing it and importing the code', async (t) => {
  const { game, page, steam } = await steamSetup(t, { mods: [camera('1.0.0'), speech] });
  await row(page, 'Better Camera').getByRole('button', { name: 'Install' }).click();
  await waitFor(async () => (await installedNames(page)).length === 1, 'Better Camera installed');
  const select = page.getByLabel('Profile:');
  assert.deepEqual(await texts(page, '#profile-select option'), ['Default']);

  await page.getByRole('button', { name: 'New', exact: true }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Name').fill('a/b');
  assert.equal(await dialog.getByRole('button', { name: 'Save' }).isDisabled(), true);
  await dialog.getByLabel('Name').fill('Speedrun');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await page.getByText('Saved the profile Speedrun').waitFor();
  await waitFor(async () => (await select.inputValue()) === 'Speedrun', 'Speedrun active');

  // In Speedrun: Faster Speech instead of Better Camera.
  await row(page, 'Better Camera').getByRole('button', { name: 'Uninstall' }).click();
  await row(page, 'Faster Speech').getByRole('button', { name: 'Install' }).click();
  await waitFor(async () => (await installedNames(page)).join() === 'Faster Speech', 'Speedrun set up');
  const cameraDll = path.join(game, 'BepInEx/plugins/BetterCamera/BetterCamera.dll');
  assert.equal(fs.existsSync(cameraDll), false);

  await select.selectOption('Default');
  await page.getByText('Switched to the profile Default').waitFor();
  await waitFor(async () => (await installedNames(page)).join() === 'Better Camera', 'Default back');
  assert.equal(fs.readFileSync(cameraDll, 'utf8'), 'BetterCamera 1.0.0');
  assert.equal(await select.inputValue(), 'Default');

  // Share: the code, Copy, and the file link.
  await page.getByRole('button', { name: 'Share' }).click();
  const code = await dialog.getByLabel('Share code').inputValue();
  assert.match(code, /^vorlen1:[A-Za-z0-9_-]+$/);
  assert.equal(await dialog.getByRole('link', { name: 'Save as file' }).getAttribute('download'),
               'Default.vorlen-profile.json');
  await dialog.getByRole('button', { name: 'Copy' }).click();
  await page.getByText('Copied the share code').waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), code);

  // Import: what it holds first, then saved under a new name without switching.
  await page.getByRole('button', { name: 'Import' }).click();
  await dialog.getByLabel('Code').fill(code);
  await dialog.getByLabel('Save as').fill('Friend');
  await dialog.getByRole('button', { name: 'Show what it holds' }).click();
  await waitFor(async () => (await texts(page, '.profile-preview--mods li')).join() === 'Better Camera v1.0.0',
                'what the code holds');
  await dialog.getByRole('button', { name: 'Save profile' }).click();
  await page.getByText('Imported the profile as Friend').waitFor();
  await waitFor(async () => (await texts(page, '#profile-select option')).join() === 'Default,Speedrun,Friend',
                'Friend listed');
  assert.equal(await select.inputValue(), 'Default');

  // Launch without mods: the loader off for that run, through Steam's run address.
  await page.getByRole('button', { name: 'Launch without mods' }).click();
  await waitFor(() => steam.calls().length === 1, 'Steam');
  assert.deepEqual(steam.calls(), [['steam://run/610370//--doorstop-enable false/']]);
});

test('an update with a changelog shows it, as text, before it runs', async (t) => {
  const setup = await steamSetup(t, { mods: [camera('1.0.0'), speech] });
  let { page, program } = setup;
  for (const name of ['Better Camera', 'Faster Speech']) {
    await row(page, name).getByRole('button', { name: 'Install' }).click();
    await waitFor(async () => (await installedNames(page)).includes(name), name);
  }
  assert.equal((await stopVorlen(program)).code, 0);
  await page.context().close();
  await writeRepo(setup.repo, { mods: [camera('1.3.0', 'Zooms <b>further</b> out.\nFixed the fog.'),
                                       { ...speech, version: '0.4.0' }] });
  program = await startVorlen(t, setup.home, { repo: setup.repo, env: setup.steam.env });
  page = await open(t, program);
  const update = row(page, 'Better Camera').getByRole('button', { name: 'Update' });
  await waitFor(async () => !(await update.isDisabled()), 'the update offered');

  await update.click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('heading', { name: "What's new in v1.3.0" }).waitFor();
  assert.equal(await dialog.locator('.changelog--text').textContent(), 'Zooms <b>further</b> out.\nFixed the fog.');
  assert.equal(await dialog.locator('b').count(), 0);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await row(page, 'Better Camera').locator('.mod-version').textContent(), 'v1.0.0');

  // Update all lists each changelog there is, then updates them all.
  await page.getByRole('button', { name: /^Update all/ }).click();
  assert.deepEqual(await texts(page, '.changelog h3'), ["Better Camera: What's new in v1.3.0"]);
  await dialog.getByRole('button', { name: 'Update', exact: true }).click();
  await waitFor(async () => (await texts(page, '.mod-version')).slice(0, 2).join() === 'v1.3.0,v0.4.0', 'updated');
});
