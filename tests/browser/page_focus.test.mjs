// Where the keyboard goes and what is announced when the page changes under it, the found
// installations in Manage Games, and the mod rows at 600 px (stub server: answers on cue).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { ActionOutcome, openStubPage } from './stub_server.mjs';
import { metadataView, mod, stateView } from './stub_fixtures.mjs';
import { launchBrowser, screenshot, texts, waitFor } from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const focusedText = (page) => page.evaluate(() => {
  const node = document.activeElement;
  return node === document.body ? '(body)' : `${node.tagName} ${node.textContent.trim()}`;
});

describe('focus goes on from what is left', () => {
  test('after Update all stops on a refusal it is on Update all again, after a Retry on the list', async (t) => {
    const camera = mod('Camera', { name: 'Better Camera', version: '2.0.0' });
    const speech = mod('Speech', { name: 'Faster Speech', version: '2.0.0' });
    const versions = { Camera: '1.0.0', Speech: '1.0.0' };
    let reachable = false;
    const { page } = await openStubPage(browser, t, {
      state: () => stateView({ installed: [camera, speech].map((m) => ({ m, version: versions[m.id], enabled: true })) }),
      metadata: () => (reachable ? metadataView({ mods: [camera, speech] }) : null),
      refresh_metadata: () => {
        reachable = true;
        return metadataView({ mods: [camera, speech] });
      },
      'update_mod/Camera': () => {
        versions.Camera = '2.0.0';
        return new ActionOutcome('done');
      },
      'update_mod/Speech': new ActionOutcome('refused'),
    });
    await page.getByRole('button', { name: 'Update all (2)' }).click();
    await page.getByText('Updated 1 of 2 mods; Faster Speech was not updated, so the rest were left').waitFor();
    await waitFor(async () => (await focusedText(page)) === 'BUTTON Update all (1)', 'focus on Update all');

    await page.getByRole('button', { name: 'Retry' }).click();
    await page.getByText('Fetched the mod list').waitFor();
    await waitFor(async () => (await focusedText(page)) === 'BUTTON Better Camera', 'focus on the list');
  });
});

describe('Update all', () => {
  test('a Cancel during one mod stops the mods not yet updated', async (t) => {
    const mods = ['Camera', 'Speech', 'Saves'].map((id) => mod(id, { name: id, version: '2.0.0' }));
    const { stub, page } = await openStubPage(browser, t, {
      state: stateView({ installed: mods.map((m) => ({ m, version: '1.0.0', enabled: true })) }),
      metadata: metadataView({ mods }),
      'update_mod/Camera': new ActionOutcome('cancelled'),
    });
    await page.getByRole('button', { name: 'Update all (3)' }).click();
    await page.getByText('Updated 0 of 3 mods; cancelled, so the rest were left').waitFor();
    assert.deepEqual(stub.requests.filter((r) => r.path.startsWith('/api/update_mod/')).map((r) => r.path),
                     ['/api/update_mod/Camera']);
  });
});

describe('announced', () => {
  test('copying the launch option, in the live region', async (t) => {
    const { page } = await openStubPage(browser, t, {});
    await page.getByRole('button', { name: 'Copy the launch option' }).click();
    await page.locator('.action-notice-region').getByText('Copied the launch option').waitFor();
    assert.equal(await page.locator('.action-notice-region').getAttribute('aria-live'), 'polite');
  });
});

describe('Manage Games', () => {
  test('offers the installations found as Add Game does, without replacing the stored folder', async (t) => {
    const { stub, page } = await openStubPage(browser, t, {
      find_game_directories: [
        { path: '/home/p/.steam/steamapps/common/Desperados III', store: 'steam', found_in: 'libraryfolders.vdf' },
        { path: '/home/p/Games/gog/Desperados III', store: 'gog', found_in: 'Heroic' },
      ],
      update_install_path: true,
    });
    await page.getByRole('button', { name: 'Manage Games' }).click();
    const found = page.getByRole('group', { name: 'Installations found:' });
    await found.waitFor();
    assert.deepEqual(await texts(page, '.game-candidate'), [
      'Steam /home/p/.steam/steamapps/common/Desperados III', 'GOG /home/p/Games/gog/Desperados III']);
    const field = page.locator('input[name="installation_dir"]');
    assert.equal(await field.inputValue(), '/games/Desperados III');
    await screenshot(page, 'manage-games-found');
    await found.getByRole('radio').nth(1).check();
    assert.equal(await field.inputValue(), '/home/p/Games/gog/Desperados III');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    const sent = stub.requests.filter((r) => r.path === '/api/update_install_path').map((r) => JSON.parse(r.body));
    assert.deepEqual(sent, ['/home/p/Games/gog/Desperados III']);
    await page.locator('.action-notice-region').getByText('Saved').waitFor();
  });
});

describe('at 600 px wide', () => {
  test('the version text and the update badge of a row do not overlap', async (t) => {
    const names = ['Better Camera', 'Free Camera Rotation Extended'];
    const installed = names.map((name, i) => ({
      m: mod(name.replace(/ /g, ''), { name, version: '1.10.0' }), version: i === 0 ? '1.0.0-beta.1' : '1.9.9', enabled: true,
    }));
    const { page } = await openStubPage(browser, t, { state: stateView({ installed }) },
                                        { viewport: { width: 600, height: 700 } });
    await page.locator('.mod-update-badge').first().waitFor();
    await page.waitForTimeout(450);
    await screenshot(page, 'rows-600');
    const rows = await page.locator('.mod').evaluateAll((nodes) => nodes.map((row) => {
      const box = (selector) => row.querySelector(selector).getBoundingClientRect().toJSON();
      return { badge: box('.mod-update-badge'), version: box('.mod-version'), row: row.getBoundingClientRect().toJSON(),
               update: box('.btn-update') };
    }));
    assert.equal(rows.length, 2);
    const apart = (a, b) => a.right <= b.left + 0.5 || b.right <= a.left + 0.5 || a.bottom <= b.top + 0.5
      || b.bottom <= a.top + 0.5;
    for (const { badge, version, row, update } of rows) {
      assert.ok(apart(badge, version), `badge ${JSON.stringify(badge)} and version ${JSON.stringify(version)} overlap`);
      assert.ok(apart(badge, update), 'badge and Update overlap');
      assert.ok(badge.left >= row.left && badge.right <= row.right, 'the badge stays in its row');
    }
  });
});
