// The API secret in the browser: the program's private file signs the page in, and a tab of an
// earlier run says so instead of failing in silence.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { closedPortUrl, launchBrowser, makeHome, openPage, startRepo, startVorlen, stopVorlen, tempDir } from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

test('the private file opens the page signed in and is gone afterwards', async (t) => {
  const dir = tempDir(t);
  const repo = await startRepo(t, path.join(dir, 'repo'));
  const home = makeHome(path.join(dir, 'home'));
  const program = await startVorlen(t, home, { repo });
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  await page.goto(pathToFileURL(program.openFile).href);
  await page.waitForURL(program.url);
  await page.getByRole('button', { name: 'Settings' }).waitFor();
  assert.equal(await page.locator('.closed-line').count(), 0);
  assert.equal(fs.existsSync(program.openFile), false, 'the file outlived the sign-in');
  const cookies = await context.cookies(program.url);
  assert.deepEqual(cookies.map((c) => [c.name, c.value, c.httpOnly, c.sameSite, c.path]),
                   [[`vorlen_token_${program.port}`, program.secret, true, 'Strict', '/']]);
  assert.equal((await stopVorlen(program)).code, 0);
});

test('a tab of an earlier run says so', async (t) => {
  const dir = tempDir(t);
  const repo = await startRepo(t, path.join(dir, 'repo'));
  const home = makeHome(path.join(dir, 'home'));
  // Both runs on one port, as a configured port gives them: the tab's address stays right.
  const port = Number(new URL(await closedPortUrl()).port);
  fs.mkdirSync(path.join(home.config, 'vorlen'), { recursive: true });
  fs.writeFileSync(path.join(home.config, 'vorlen', 'config.json'), JSON.stringify({ port }));
  const first = await startVorlen(t, home, { repo });
  const page = await openPage(browser, first.url);
  t.after(() => page.context().close());
  await page.getByRole('button', { name: 'Settings' }).waitFor();
  assert.equal((await stopVorlen(first)).code, 0);

  const second = await startVorlen(t, home, { repo });
  assert.equal(second.port, first.port);
  await page.reload();
  await page.getByText('This page belongs to an earlier run of vorlen. Open vorlen again.').waitFor();
  // Nothing of the page is left to act on (it fades out).
  await page.getByRole('button', { name: 'Settings' }).waitFor({ state: 'detached' });
  assert.deepEqual(page.pageErrors, []);
  assert.equal((await stopVorlen(second)).code, 0);
});
