// The stored mod list against the real program: a second run without the repository shows the
// list it kept, says from when, and Retry asks the program to fetch again.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  closedPortUrl, launchBrowser, makeGameFolder, makeHome, openPage, startRepo, startVorlen, stopVorlen, tempDir,
  waitFor, writeRepo,
} from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

test('a run without the repository shows the stored list and offers Retry', async (t) => {
  const dir = tempDir(t);
  const repo = await startRepo(t, path.join(dir, 'repo'));
  await writeRepo(repo, { mods: [{ id: 'FasterSpeech', name: 'Faster Speech', version: '0.3.0' }] });
  const home = makeHome(path.join(dir, 'home'));
  let program = await startVorlen(t, home, { repo });
  const game = makeGameFolder(path.join(dir, 'game'));
  await waitFor(async () => (await (await fetch(program.url + 'api/metadata')).json())?.fresh === true, 'fresh metadata');
  await fetch(program.url + 'api/add_game', { method: 'POST', body: JSON.stringify(home.native(game)) });
  await fetch(program.url + 'api/toggle_modloader_installed');
  assert.equal((await stopVorlen(program)).code, 0);

  program = await startVorlen(t, home, { metaHost: await closedPortUrl() });
  const page = await openPage(browser, program.url);
  t.after(() => page.context().close());
  const notice = page.locator('.menubar--stale');
  await notice.waitFor();
  assert.match(await notice.innerText(), /^Showing the mod list from .+; the repository cannot be reached$/);
  await page.getByRole('button', { name: 'Install Faster Speech' }).waitFor();
  await page.getByRole('alert').getByRole('button', { name: 'Retry' }).click();
  await page.getByText('The mod repository still cannot be reached').waitFor({ timeout: 30_000 });
  assert.equal(await notice.count(), 1);
});
