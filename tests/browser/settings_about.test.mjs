// Settings, themes and the about dialog, against the real program.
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

async function start(t, { version = '0.1.0', colorScheme = 'light', answers = '' } = {}) {
  const dir = tempDir(t);
  const repo = await startRepo(t, path.join(dir, 'repo'));
  await writeRepo(repo, { version, recommended: ['Camera'], mods: [{ id: 'Camera', name: 'Camera', version: '1.0.0' },
                                                                 { id: 'Tools', name: 'Dev Tools', version: '1.0.0', dev_mod: true }] });
  const home = makeHome(path.join(dir, 'home'));
  fs.writeFileSync(home.dialogAnswers, answers);
  const program = await startVorlen(t, home, { repo });
  const game = path.join(dir, 'game');
  makeGameFolder(game);
  await fetch(program.url + 'api/add_game', { method: 'POST', body: JSON.stringify(home.native(game)) });
  await fetch(program.url + 'api/toggle_modloader_installed');
  const page = await openPage(browser, program.url, { colorScheme });
  t.after(() => page.context().close());
  await page.locator('.mod-list').waitFor();
  return { home, program, page };
}

const configFile = (home) => path.join(home.config, 'vorlen', 'config.json');
const theme = (page) => page.evaluate(() => document.documentElement.getAttribute('data-theme'));

/** Computed colours of a few elements, keyed by what they are. */
function colours(page) {
  return page.evaluate(() => {
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    const result = {
      page: [style('body').color, style('body').backgroundColor],
      menubar: style('.menubar').backgroundColor,
      button: [style('.big-buttons button').backgroundColor, style('.big-buttons button').borderTopColor],
      select: style('.game-selection--select').borderTopColor,
      modList: [style('.mod-list').backgroundColor, style('.mod-list h3').backgroundColor],
    };
    if (document.querySelector('.dialog-content')) {
      result.dialog = [style('.dialog-content').backgroundColor, style('.backdrop').backgroundColor];
      result.save = style('.dialog-content .submit').backgroundColor;
    }
    return result;
  });
}

const light = {
  page: ['rgb(51, 51, 51)', 'rgb(255, 255, 255)'],
  menubar: 'rgb(240, 240, 240)',
  button: ['rgb(244, 244, 244)', 'rgb(204, 204, 204)'],
  select: 'rgb(204, 204, 204)',
  modList: ['rgb(240, 240, 240)', 'rgb(204, 204, 204)'],
  dialog: ['rgb(255, 255, 255)', 'rgba(1, 4, 9, 0.5)'],
  save: 'rgb(35, 134, 54)',
};
const dark = {
  page: ['rgb(201, 209, 217)', 'rgb(13, 17, 23)'],
  menubar: 'rgb(22, 27, 34)',
  button: ['rgb(33, 38, 45)', 'rgb(48, 54, 61)'],
  select: 'rgb(33, 38, 45)',
  modList: ['rgb(22, 27, 34)', 'rgb(43, 51, 64)'],
  dialog: ['rgb(13, 17, 23)', 'rgba(1, 4, 9, 0.5)'],
  save: 'rgb(35, 134, 54)',
};

test('settings: saving switches the theme and writes config.json; Cancel discards the edits', async (t) => {
  const { home, page } = await start(t);
  assert.equal(await theme(page), 'light', 'system setting, light preference');
  const { dialog, save, ...pageColours } = light;
  assert.deepEqual(await colours(page), pageColours);
  assert.equal(await page.getByRole('button', { name: 'Shutdown server' }).count(), 1, 'started with --ui none');

  // Under the pointer an enabled button lightens, a disabled one stays as it is.
  const background = (name) => page.getByRole('button', { name, exact: true })
    .evaluate((node) => getComputedStyle(node).backgroundColor);
  await page.getByRole('button', { name: 'Add Game' }).hover();
  assert.equal(await background('Add Game'), 'rgb(244, 244, 244)');
  await page.getByRole('button', { name: 'Manage Games' }).hover();
  assert.equal(await background('Manage Games'), 'rgb(226, 226, 226)');
  await page.mouse.move(600, 700);

  await page.getByRole('button', { name: 'Settings' }).click();
  const box = page.locator('.dialog-content');
  assert.equal(await box.locator('select').inputValue(), 'system');
  assert.equal(await page.locator('#check-updates').isChecked(), true);
  assert.deepEqual(await colours(page), light);
  await screenshot(page, 'settings-light');
  await box.locator('select').selectOption('dark');
  await page.getByRole('button', { name: 'Save' }).click();
  await box.waitFor({ state: 'detached' });
  await waitFor(async () => (await theme(page)) === 'dark', 'the dark theme');
  await page.waitForTimeout(450); // colours are read after the dialog's fade
  assert.equal(readJson(configFile(home)).dark_mode, 'dark');

  await page.getByRole('button', { name: 'Settings' }).click();
  assert.deepEqual(await colours(page), dark);
  await screenshot(page, 'settings-dark');
  await page.locator('#show-dev-mods').check();
  await page.locator('#check-updates').uncheck();
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
  assert.equal(await page.locator('.mod-name', { hasText: 'Dev Tools' }).count(), 0, 'an edit is not saved yet');
  await page.getByRole('button', { name: 'Cancel' }).click();
  await box.waitFor({ state: 'detached' });
  const stored = readJson(configFile(home));
  assert.equal(stored.show_dev_mods, false);
  assert.equal(stored.check_for_updates, true);
  assert.equal(await page.locator('.mod-name', { hasText: 'Dev Tools' }).count(), 0, 'no dev mods listed');
  await page.getByRole('button', { name: 'Settings' }).click();
  assert.equal(await page.locator('#show-dev-mods').isChecked(), false, 'the cancelled edit is gone');
  assert.equal(await page.locator('#check-updates').isChecked(), true);
  await page.mouse.click(10, 700);
  await box.waitFor({ state: 'detached' });

  const { dialog: _d, save: _s, ...darkPage } = dark;
  assert.deepEqual(await colours(page), darkPage);
  await screenshot(page, 'mods-dark');

  await page.getByRole('button', { name: 'Settings' }).click();
  await box.locator('select').selectOption('light');
  await page.getByRole('button', { name: 'Save' }).click();
  await waitFor(async () => (await theme(page)) === 'light', 'the light theme');
  assert.equal(readJson(configFile(home)).dark_mode, 'light');
  assert.equal(readJson(configFile(home)).show_dev_mods, false, 'Save sends no edit that was cancelled');
});

test('a dark system preference gives the dark theme under the "system" setting', async (t) => {
  const { page } = await start(t, { colorScheme: 'dark' });
  await waitFor(async () => (await theme(page)) === 'dark', 'the dark theme');
  const { dialog, save, ...pageColours } = dark;
  assert.deepEqual(await colours(page), pageColours);
});

test('about without an update', async (t) => {
  const { page, program } = await start(t);
  await page.getByRole('button', { name: 'About' }).click();
  const paragraphs = await texts(page, '.dialog-content p');
  assert.equal(paragraphs[0], 'vorlen Mod Manager v0.1.0');
  assert.equal(paragraphs[1], 'using BepInEx v5.4 as Mod Loader');
  assert.match(paragraphs[2], /^Source Code: https:\/\//);
  assert.match(paragraphs[3], /^BepInEx: https:\/\//);
  assert.match(paragraphs[4], /issue/);
  const { can_verify_updates: canVerify } = await (await fetch(program.url + 'api/state')).json();
  assert.equal(paragraphs.length, canVerify ? 5 : 6);
  if (!canVerify) assert.match(paragraphs[5], /^This build cannot verify updates/);
  assert.equal(await page.locator('.dialog-content p.error').count(), 0);
  assert.deepEqual(await texts(page, '.dialog-content button'), ['Close'], 'no footer, no update button');
  await screenshot(page, 'about-light');
});

test('about with an update asks on the desktop and stays open', async (t) => {
  // The first "no" answers the check at start, the second the one the button starts.
  const { home, page } = await start(t, { version: '0.2.0', colorScheme: 'dark', answers: 'no\nno\n' });
  await page.getByRole('button', { name: 'About' }).click();
  const update = page.locator('.dialog-content p.error');
  assert.equal((await update.innerText()).replace(/\s+/g, ' ').trim(), 'Update available: Version 0.2.0 Update');
  await screenshot(page, 'about-update-dark');
  const asked = () => dialogs(home).filter((d) => d.title === 'Update available');
  assert.equal(asked().length, 1);
  await update.getByRole('button', { name: 'Update' }).click();
  await waitFor(() => asked().length === 2, 'the update question');
  assert.deepEqual(asked().map((d) => [d.buttons, d.default, d.answer]), [['yesno', 'no', 'no'], ['yesno', 'no', 'no']]);
  assert.equal(await page.locator('.dialog-content').count(), 1);
});
