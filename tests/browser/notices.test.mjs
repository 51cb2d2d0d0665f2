// What the page says about what runs and what happened: the busy overlay with its progress,
// the notice after an action, Update all, Retry, and a program that is gone (stub server).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openStubPage } from './stub_server.mjs';
import { config, metadataView, mod, stateView } from './stub_fixtures.mjs';
import { launchBrowser, screenshot, texts, waitFor } from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const speech = mod('FasterSpeech', { name: 'Faster Speech' });
const notice = (page) => page.locator('.action-notice');

describe('while an action runs and after it', () => {
  test('the overlay names the action and shows the progress; a notice says what was done', async (t) => {
    const installed = [];
    const progress = { action: null, phase: null, done: 0, total: null };
    const { stub, page } = await openStubPage(browser, t, {
      metadata: metadataView({ mods: [speech] }),
      state: () => stateView({ installed }),
      progress: () => progress,
    });
    const release = stub.hold('install_mod/FasterSpeech');
    await page.getByRole('button', { name: 'Install Faster Speech' }).click();

    const status = page.locator('.spinner-container.busy').getByRole('status');
    await status.waitFor();
    assert.match(await status.innerText(), /Installing Faster Speech/);
    assert.equal(await page.locator('.busy-progress').count(), 0, 'no bar before the program reports');

    Object.assign(progress, { action: 'Installing Faster Speech', phase: 'download', done: 1_500_000, total: 3_000_000 });
    await page.locator('.busy-progress').waitFor();
    assert.equal(await page.locator('.busy-progress').getAttribute('value'), '1500000');
    assert.equal(await page.locator('.busy-progress').getAttribute('max'), '3000000');
    assert.equal(await page.locator('.busy-figures').innerText(), 'Downloading: 1.5 MB of 3.0 MB');
    await screenshot(page, 'busy-progress');
    Object.assign(progress, { phase: 'extract', done: 2_000, total: null });
    await waitFor(async () => (await page.locator('.busy-figures').innerText()) === 'Extracting: 2.0 KB', 'extract');
    assert.equal(await page.locator('.busy-progress').getAttribute('value'), null, 'no length: a running bar');
    const polls = stub.requests.filter((r) => r.path === '/api/progress').length;
    assert.ok(polls >= 2, `${polls} progress polls`);

    installed.push({ m: speech, version: '1.0.0', enabled: true });
    release();
    await page.locator('.spinner-container.busy').waitFor({ state: 'detached' });
    assert.equal(await page.locator('.action-notice-region').getAttribute('role'), 'status');
    assert.equal(await notice(page).innerText(), 'Installed Faster Speech');
    await screenshot(page, 'done-notice');
    await notice(page).waitFor({ state: 'detached', timeout: 8000 });
    // Nothing polls once the action is over (after a poll already on its way).
    await page.waitForTimeout(300);
    const after = stub.requests.filter((r) => r.path === '/api/progress').length;
    await page.waitForTimeout(1200);
    assert.equal(stub.requests.filter((r) => r.path === '/api/progress').length, after);
  });

  test('an action the state does not show done says so', async (t) => {
    const { page } = await openStubPage(browser, t, { metadata: metadataView({ mods: [speech] }) });
    await page.getByRole('button', { name: 'Install Faster Speech' }).click();
    await notice(page).waitFor();
    assert.equal(await notice(page).innerText(), 'Faster Speech was not installed');
  });
});

describe('updates', () => {
  const record = (id, name, newest) => mod(id, { name, version: newest });

  test('the badge shows both versions and Update all goes through in order, stopping at a failure', async (t) => {
    const mods = [record('A', 'Alpha', '2.0.0'), record('B', 'Beta', '1.5.0'), record('C', 'Gamma', '3.1.0'),
                  record('D', 'Delta', '1.0.0')];
    const versions = { A: '1.0.0', B: '1.0.0', C: '3.0.0', D: '1.0.0' };
    const stateNow = () => stateView({ installed: mods.map((m) => ({ m, version: versions[m.id], enabled: true })) });
    const answers = { state: stateNow, metadata: metadataView({ mods }) };
    // Beta's update fails: its version stays.
    for (const m of mods) {
      answers['update_mod/' + m.id] = () => {
        if (m.id !== 'B') versions[m.id] = m.version;
      };
    }
    const { stub, page } = await openStubPage(browser, t, answers);
    const badge = page.locator('.mod', { hasText: 'Alpha' }).locator('.mod-update-badge');
    await badge.waitFor();
    assert.equal(await badge.innerText(), 'Update v1.0.0 → v2.0.0');
    assert.deepEqual(await texts(page, '.mod-update-badge'), ['Update v1.0.0 → v2.0.0', 'Update v1.0.0 → v1.5.0',
                                                              'Update v3.0.0 → v3.1.0']);
    assert.equal(await page.locator('.mod', { hasText: 'Delta' }).locator('.mod-update-badge').count(), 0);

    await page.getByRole('button', { name: 'Update all (3)' }).click();
    await waitFor(async () => (await notice(page).count()) === 1, 'the notice');
    assert.equal(await notice(page).innerText(),
                 'Updated 1 of 3 mods; Beta was not updated, so the rest were left');
    assert.deepEqual(stub.requests.filter((r) => r.path.startsWith('/api/update_mod/')).map((r) => r.path),
                     ['/api/update_mod/A', '/api/update_mod/B']);
    await page.getByRole('button', { name: 'Update all (2)' }).waitFor();
  });
});

describe('the repository', () => {
  test('Retry fetches the metadata again and fills the lists in', async (t) => {
    let fetched = null;
    const { stub, page } = await openStubPage(browser, t, {
      metadata: null,
      refresh_metadata: () => fetched,
    });
    const alert = page.getByRole('alert');
    await alert.waitFor();
    await alert.getByRole('button', { name: 'Retry' }).click();
    await notice(page).waitFor();
    assert.equal(await notice(page).innerText(), 'The mod repository still cannot be reached');
    assert.equal(await alert.count(), 1);

    fetched = metadataView({ mods: [speech] });
    await alert.getByRole('button', { name: 'Retry' }).click();
    await page.getByRole('button', { name: 'Install Faster Speech' }).waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.deepEqual(stub.requests.filter((r) => r.path === '/api/refresh_metadata').map((r) => r.method),
                     ['POST', 'POST']);
  });
});

describe('when the program ends', () => {
  test('after Shutdown the page says that vorlen has closed', async (t) => {
    const { stub, page } = await openStubPage(browser, t, { get_config: config({ open_ui: 'browser' }) });
    await page.getByRole('button', { name: 'Shutdown server' }).click();
    await page.locator('.closed-line').waitFor();
    assert.equal(await page.locator('.closed-line').innerText(), 'vorlen has closed. You can close this tab now.');
    await page.locator('.page-container').waitFor({ state: 'detached' });
    assert.ok(stub.requests.some((r) => r.path === '/api/shutdown'));
  });

  test('a request that finds the program gone says so', async (t) => {
    const { stub, page } = await openStubPage(browser, t, { metadata: metadataView({ mods: [speech] }) });
    const install = page.getByRole('button', { name: 'Install Faster Speech' });
    await install.waitFor();
    await stub.close();
    await install.click();
    await page.locator('.closed-line').waitFor();
    assert.match(await page.locator('.closed-line').innerText(), /^vorlen is not running any more/);
  });
});
