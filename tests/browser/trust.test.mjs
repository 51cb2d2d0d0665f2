// Verify files, Repair, the undo history and Undo on the page, against the real program.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  dialogs, launchBrowser, makeGameFolder, makeHome, openPage, startRepo, startVorlen, tempDir, texts, waitFor,
  writeRepo,
} from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

function call(program, endpoint, body) {
  const init = body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) };
  return fetch(program.url + 'api/' + endpoint, init);
}

test('a deleted file is found, repaired, and the repair undone from the history', async (t) => {
  const dir = tempDir(t);
  const repo = await startRepo(t, path.join(dir, 'repo'));
  await writeRepo(repo, { mods: [{ id: 'Cam', name: 'Better Camera', version: '1.2.0', file: 'zip' }] });
  const home = makeHome(path.join(dir, 'home'));
  const program = await startVorlen(t, home, { repo });
  const game = makeGameFolder(path.join(dir, 'game'));
  await call(program, 'add_game', home.native(game));
  await call(program, 'toggle_modloader_installed');
  await call(program, 'install_mod/Cam');
  const dll = path.join(game, 'BepInEx', 'plugins', 'Cam', 'Cam.dll');
  const installed = fs.readFileSync(dll);

  const page = await openPage(browser, program.url);
  t.after(() => page.context().close());
  await page.locator('.sidebar').waitFor();
  const history = () => texts(page, '.history-what');
  await waitFor(async () => (await history()).length === 2, 'the history');
  assert.deepEqual(await history(), ['Installed Better Camera v1.2.0', 'Installed the mod loader']);

  // In the mod's entry.
  await page.getByRole('button', { name: 'Better Camera', exact: true }).click();
  await page.getByRole('button', { name: 'Verify files of Better Camera' }).click();
  await page.getByText('All files are as they were installed.').waitFor();
  fs.rmSync(dll);
  await page.getByRole('button', { name: 'Verify files of Better Camera' }).click();
  await page.locator('.file-check').getByText('Missing: BepInEx/plugins/Cam/Cam.dll').waitFor();
  await page.locator('.file-check').getByRole('button', { name: 'Repair Better Camera' }).click();
  await page.locator('.action-notice', { hasText: 'Repaired Better Camera' }).waitFor();
  await page.locator('.file-check').getByText('All files are as they were installed.').waitFor();
  assert.deepEqual(fs.readFileSync(dll), installed);
  await waitFor(async () => (await history())[0] === 'Repaired Better Camera', 'the repair in the history');

  // Undo takes the newest entry only, and puts the folder back as it was before the repair.
  assert.equal(await page.getByRole('button', { name: /^Undo/ }).count(), 1);
  await page.getByRole('button', { name: 'Undo: Repaired Better Camera' }).click();
  await page.locator('.action-notice', { hasText: 'Undone: Repaired Better Camera' }).waitFor();
  assert.equal(fs.existsSync(dll), false);
  await waitFor(async () => (await history()).length === 2, 'the history without the repair');

  // In the sidebar, for every mod and the loader.
  fs.rmSync(path.join(game, 'winhttp.dll'));
  await page.locator('.trust').getByRole('button', { name: 'Verify files', exact: true }).click();
  const found = page.locator('.trust .verify-result');
  await found.getByText('Missing: winhttp.dll').waitFor();
  assert.deepEqual(await texts(page, '.trust .verify-result li b'), ['the BepInEx Mod Loader', 'Better Camera']);
  await found.getByRole('button', { name: 'Repair the BepInEx Mod Loader' }).click();
  await page.locator('.action-notice', { hasText: 'Repaired the BepInEx Mod Loader' }).waitFor();
  await waitFor(async () => (await texts(page, '.trust .verify-result li b')).length === 1, 'one mod left to repair');
  assert.ok(fs.existsSync(path.join(game, 'winhttp.dll')));
  assert.deepEqual(dialogs(home).filter((d) => d.kind === 'message'), []);
});
