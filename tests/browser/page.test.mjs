// The page's own habits against the real program: the notice after each action, links that
// open through the program, the icon, an axe-core scan, and the line left after Shutdown.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  axeViolations, launchBrowser, makeGameFolder, makeHome, openPage, standInOpener, startRepo, startVorlen,
  tempDir, waitFor, writeRepo,
} from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const homepage = 'https://example.org/camera';

test('notices, links, the icon and the closed page, against the program', async (t) => {
  const dir = tempDir(t);
  const repo = await startRepo(t, path.join(dir, 'repo'));
  await writeRepo(repo, { recommended: ['BetterCamera'], mods: [
    { id: 'BetterCamera', name: 'Better Camera', version: '1.0.0', file: 'zip', description: 'Zooms.', homepage },
  ] });
  const home = makeHome(path.join(dir, 'home'));
  const opener = standInOpener(dir);
  const program = await startVorlen(t, home, { repo, env: opener.env });
  const game = makeGameFolder(path.join(dir, 'game'));
  await fetch(program.url + 'api/add_game', { method: 'POST', body: JSON.stringify(home.native(game)) });
  const page = await openPage(browser, program.url);
  t.after(() => page.context().close());
  const notice = page.locator('.action-notice');

  // The mod loader, from the keyboard.
  await page.getByRole('button', { name: 'Install', exact: true }).focus();
  await page.keyboard.press('Enter');
  await waitFor(async () => (await notice.count()) === 1, 'the notice');
  assert.equal(await notice.innerText(), 'Installed the BepInEx Mod Loader');
  assert.ok(fs.existsSync(path.join(game, 'BepInEx/core/BepInEx.dll')));

  await page.getByRole('button', { name: 'Install Better Camera' }).click();
  await waitFor(async () => (await notice.innerText().catch(() => '')) === 'Installed Better Camera', 'the notice');
  assert.ok(fs.existsSync(path.join(game, 'BepInEx/plugins/BetterCamera/BetterCamera.dll')));
  assert.equal(await page.getByRole('button', { name: 'Uninstall Better Camera' }).count(), 1);

  // The homepage opens in the default browser through the program, not in the page's window.
  await page.getByRole('button', { name: 'Better Camera', exact: true }).click();
  await page.getByRole('link', { name: homepage }).click();
  await waitFor(() => opener.calls().length === 1, 'the default browser');
  assert.deepEqual(opener.calls(), [[homepage]]);
  assert.equal(page.context().pages().length, 1);

  const icon = await page.evaluate(async () => {
    const link = document.querySelector('link[rel="icon"]');
    const answer = await fetch(link.href);
    return [link.getAttribute('href'), answer.status, answer.headers.get('content-type')];
  });
  assert.deepEqual(icon, ['/favicon.png', 200, 'image/png']);

  await page.waitForTimeout(450);
  const violations = await axeViolations(page);
  assert.deepEqual(violations, [], JSON.stringify(violations));

  await page.getByRole('button', { name: 'Shutdown server' }).click();
  await page.locator('.closed-line').waitFor();
  assert.equal(await page.locator('.closed-line').innerText(), 'vorlen has closed. You can close this tab now.');
  assert.deepEqual(await program.child.done, { code: 0, signal: null });
});

test('the busy overlay shows the download of a slow mod as the program reports it', async (t) => {
  const dir = tempDir(t);
  const repo = await startRepo(t, path.join(dir, 'repo'), { slow: { rate: 128 * 1024, paths: ['/mods/Slow-1.0.0.zip'] } });
  await writeRepo(repo, { mods: [{ id: 'Slow', name: 'Slow Mod', version: '1.0.0', file: 'zip', size: 512 * 1024 }] });
  const size = fs.statSync(path.join(repo.dir, 'mods/Slow-1.0.0.zip')).size;
  const home = makeHome(path.join(dir, 'home'));
  const program = await startVorlen(t, home, { repo });
  const game = makeGameFolder(path.join(dir, 'game'));
  await fetch(program.url + 'api/add_game', { method: 'POST', body: JSON.stringify(home.native(game)) });
  await fetch(program.url + 'api/toggle_modloader_installed');
  const page = await openPage(browser, program.url);
  t.after(() => page.context().close());

  await page.getByRole('button', { name: 'Install Slow Mod' }).click();
  const status = page.locator('.spinner-container.busy').getByRole('status');
  await status.waitFor();
  assert.match(await status.innerText(), /Installing Slow Mod/);
  const bar = page.locator('.busy-progress');
  const seen = [];
  await waitFor(async () => {
    const value = await bar.getAttribute('value').catch(() => null);
    if (value !== null) seen.push([Number(value), Number(await bar.getAttribute('max').catch(() => 0))]);
    return seen.length >= 2 && seen.at(-1)[0] > seen[0][0];
  }, 'a rising bar', 10_000);
  assert.ok(seen.every(([, max]) => max === size), `the archive's ${size} bytes: ${JSON.stringify(seen)}`);
  assert.match(await page.locator('.busy-figures').innerText(), /^Downloading: [\d.]+ KB of [\d.]+ KB$/);
  await page.getByText('Installed Slow Mod', { exact: true }).waitFor({ timeout: 20_000 });
  await page.locator('.spinner-container.busy').waitFor({ state: 'detached' });
});
