// The page against the stub server: answers held back or malformed on purpose.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { RawAnswer, openStubPage } from './stub_server.mjs';
import { config, metadataView, mod, stateView } from './stub_fixtures.mjs';
import { launchBrowser, texts, waitFor } from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const stubPage = (t, answers, options) => openStubPage(browser, t, answers, options);

const errorLine = (page) => page.locator('.dialog-content p.error');

describe('while an action runs', () => {
  test('the page shows the hourglass and no action can be started', async (t) => {
    const camera = mod('Camera', { version: '1.1.0' });
    const { stub, page } = await stubPage(t, {
      state: stateView({ installed: [{ m: camera, version: '1.0.0', enabled: true }] }),
      metadata: metadataView({ mods: [mod('Speech')] }),
    });
    await page.getByRole('button', { name: 'Disable' }).waitFor();
    const release = stub.hold('toggle_modloader_enabled');
    const stateRequests = stub.requests.filter((r) => r.path === '/api/state').length;
    await page.getByRole('button', { name: 'Disable' }).click();

    await page.locator('.spinner-container.busy .lds-hourglass').waitFor();
    for (const name of ['Uninstall', 'Disable', 'Update Camera', 'Uninstall Camera', 'Install Speech',
                        'Update all (1)']) {
      const buttons = page.getByRole('button', { name, exact: true });
      for (const button of await buttons.all()) assert.equal(await button.isDisabled(), true, name);
    }
    assert.equal(await page.getByRole('switch', { name: 'Camera enabled' }).isDisabled(), true);
    // The first click is the only one that reached the server.
    await page.getByRole('button', { name: 'Install Speech' })
      .click({ force: true }).catch(() => {});
    assert.deepEqual(stub.requests.filter((r) => r.path.startsWith('/api/install_mod')), []);

    stub.answers.state = stateView({ bepInEx: { version: '5.4.4', enabled: false, hash: null },
                                     installed: [{ m: camera, version: '1.0.0', enabled: true }] });
    release();
    await page.locator('.spinner-container.busy').waitFor({ state: 'detached' });
    assert.equal(stub.requests.filter((r) => r.path === '/api/state').length, stateRequests + 1);
    await page.getByText('Mod Loader installed but disabled').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Enable', exact: true }).isDisabled(), false);
    assert.equal(await page.getByRole('button', { name: 'Update Camera' }).isDisabled(), false);
  });
});

describe('dialog answers', () => {
  test('add game: empty, unexpected, failure and non-JSON answers keep the dialog open', async (t) => {
    let next = null;
    const { page } = await stubPage(t, {
      state: stateView({ games: false }),
      find_game_directory: null,
      add_game: () => next,
    });
    await page.getByRole('button', { name: 'Add Game' }).click();
    const field = page.locator('input[name="installation_dir"]');
    await waitFor(async () => !(await field.isDisabled()), 'the loading state to end');
    assert.equal(await field.inputValue(), '');

    const cases = [
      [null, 'Empty response'],
      [false, 'Empty response'],
      [{ ok: 1 }, 'Unexpected response: {"ok":1}'],
      [{ error: 'Path is invalid or doesn\'t exist' }, 'Path is invalid or doesn\'t exist'],
    ];
    for (const [answer, shown] of cases) {
      next = answer;
      await page.getByRole('button', { name: 'Save' }).click();
      await waitFor(async () => (await errorLine(page).count()) === 1
        && (await errorLine(page).innerText()) === shown, `"${shown}"`);
    }
    // An answer that is not JSON changes nothing at all.
    next = new RawAnswer('<h1>oops</h1>');
    const answered = page.waitForResponse((response) => response.url().includes('/api/add_game'));
    await page.getByRole('button', { name: 'Save' }).click();
    await (await answered).finished();
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    assert.equal(await errorLine(page).innerText(), 'Path is invalid or doesn\'t exist');
    assert.equal(await page.locator('.dialog-content').count(), 1);
  });

  test('manage games: a null answer changes nothing, an error stays until the next one', async (t) => {
    let next = { error: 'Path is invalid or doesn\'t exist' };
    const { stub, page } = await stubPage(t, { update_install_path: () => next });
    await page.getByRole('button', { name: 'Manage Games' }).click();
    const field = page.locator('input[name="installation_dir"]');
    assert.equal(await field.inputValue(), '/games/Desperados III');
    await field.fill('/nowhere');
    await page.getByRole('button', { name: 'Save' }).click();
    await errorLine(page).waitFor();
    next = null;
    await page.getByRole('button', { name: 'Save' }).click();
    await waitFor(() => stub.requests.filter((r) => r.path === '/api/update_install_path').length === 2, 'save');
    await page.waitForTimeout(200);
    assert.equal(await errorLine(page).innerText(), 'Path is invalid or doesn\'t exist');
    assert.deepEqual(stub.requests.at(-1).body, '"/nowhere"');
  });

  test('settings: a false answer is an empty response', async (t) => {
    const { page } = await stubPage(t, { set_config: false });
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('button', { name: 'Save' }).click();
    await waitFor(async () => (await errorLine(page).count()) === 1, 'the error line');
    assert.equal(await errorLine(page).innerText(), 'Empty response');
  });
});

describe('dialog frame', () => {
  test('only a click on the darkened area closes a dialog', async (t) => {
    const { page } = await stubPage(t, {});
    for (const name of ['Settings', 'About']) {
      await page.getByRole('button', { name }).click();
      const box = page.locator('.dialog-content');
      await box.locator('h2').click();
      await box.click({ position: { x: 5, y: 5 } });
      if (name === 'Settings') await box.locator('.footer').click({ position: { x: 300, y: 10 } });
      assert.equal(await box.count(), 1, name);
      // Nothing of the page can be reached while the backdrop covers it.
      const menu = await page.getByRole('button', { name: 'About' }).boundingBox();
      const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y).className,
                                      { x: menu.x + 5, y: menu.y + 5 });
      assert.match(hit, /backdrop/);
      await page.mouse.click(10, 700);
      await box.waitFor({ state: 'detached' });
    }
  });
});

describe('about', () => {
  test('offers an update whenever the versions differ, and says when the version is unknown', async (t) => {
    const { stub, page, releases: [release] } = await stubPage(
      t, { metadata: metadataView({ version: '0.0.9' }) }, { hold: ['state'] });
    await page.getByRole('button', { name: 'About' }).click();
    const about = page.locator('.dialog-content');
    assert.equal((await texts(page, '.dialog-content p'))[0], 'vorlen Mod Manager - Unknown Version');
    await page.mouse.click(10, 700);
    release();
    await page.locator('.game-selection').waitFor();

    await page.getByRole('button', { name: 'About' }).click();
    const paragraphs = await texts(page, '.dialog-content p');
    assert.equal(paragraphs[0], 'vorlen Mod Manager v0.1.0');
    assert.equal(paragraphs[1], 'Update available: Version 0.0.9 Update');
    assert.equal(await about.locator('p.error').count(), 1);
    await about.getByRole('button', { name: 'Update' }).click();
    await waitFor(() => stub.requests.some((r) => r.path === '/api/update'), 'the update request');
    assert.equal(await about.count(), 1);
  });
});

describe('about and update keys', () => {
  test('a build that cannot verify updates says so; one that can says nothing', async (t) => {
    for (const canVerify of [false, true]) {
      const { page } = await stubPage(t, { state: { ...stateView(), can_verify_updates: canVerify } });
      await page.locator('.game-selection').waitFor();
      await page.getByRole('button', { name: 'About' }).click();
      const paragraphs = await texts(page, '.dialog-content p');
      const notice = 'This build cannot verify updates: it carries no update key. Its Update opens the new '
        + 'version in your browser instead of replacing vorlen.';
      assert.equal(paragraphs.includes(notice), !canVerify, JSON.stringify(paragraphs));
      await page.context().close();
    }
  });
});

describe('game row', () => {
  test('two set-up games enable the list, in the order the state gives them', async (t) => {
    const view = stateView();
    const second = structuredClone(view.games.Desperados3);
    second.game = { ...second.game, id: 'Another', name: 'Another Game' };
    view.games = { Zeta: second, Desperados3: view.games.Desperados3 };
    const { page } = await stubPage(t, { state: view });
    const select = page.locator('.game-selection--select');
    await select.waitFor();
    assert.equal(await select.isDisabled(), false);
    assert.deepEqual(await texts(page, '.game-selection--select option'), ['Another Game', 'Desperados III']);
    assert.equal(await select.inputValue(), 'Desperados3');
    assert.equal(await page.getByRole('button', { name: 'Add Game' }).isDisabled(), true);
  });
});

describe('page frame', () => {
  test('the parts fade in linearly over 400 ms, and the menu bar follows open_ui', async (t) => {
    const { page, releases: [release] } = await stubPage(t, { get_config: config({ open_ui: 'chromium' }) },
                                                         { hold: ['metadata'] });
    await page.locator('.spinner-container .lds-hourglass').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Shutdown server' }).count(), 0);
    release();
    const fades = await page.locator('.game-selection').evaluate((node) => node.getAnimations().map((a) => {
      const frames = a.effect.getKeyframes();
      return [a.effect.getTiming().duration, frames[0].opacity, frames.at(-1).opacity,
              frames.length > 2 ? frames[Math.floor(frames.length / 2)].opacity : null];
    }));
    assert.equal(fades.length, 1);
    const [duration, from, to, middle] = fades[0];
    assert.deepEqual([duration, Number(from), Number(to)], [400, 0, 1]);
    assert.ok(Math.abs(Number(middle) - 0.5) < 0.05, `linear: ${middle} half way`);
  });
});
