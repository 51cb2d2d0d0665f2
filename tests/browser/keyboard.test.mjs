// The page with the keyboard only: dialogs, mod rows and the focus ring, against the stub server.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openStubPage } from './stub_server.mjs';
import { config, metadataView, mod, stateView } from './stub_fixtures.mjs';
import { contrast, launchBrowser, waitFor } from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const camera = mod('BetterCamera', { name: 'Better Camera', description: 'Zooms further out.',
                                     homepage: 'https://example.org/camera' });

/** What has focus: its tag, accessible text and whether it sits inside the open dialog. */
const focused = (page) => page.evaluate(() => {
  const element = document.activeElement;
  return {
    tag: element?.tagName.toLowerCase(),
    text: (element?.getAttribute('aria-label') ?? element?.textContent ?? '').trim(),
    name: element?.getAttribute('name'),
    inDialog: Boolean(element?.closest('.dialog-content')),
  };
});

async function openFromKeyboard(page, name) {
  const opener = page.getByRole('button', { name, exact: true });
  await opener.focus();
  await page.keyboard.press('Enter');
  await page.locator('.dialog-content').waitFor();
}

async function assertTabStaysInside(page) {
  for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab',
                     'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    assert.equal((await focused(page)).inDialog, true, `after ${key}`);
  }
}

async function assertClosedWithFocusOn(page, name) {
  await page.locator('.dialog-content').waitFor({ state: 'detached' });
  await waitFor(async () => (await focused(page)).text === name, `focus back on ${name}`)
    .catch(async () => assert.equal((await focused(page)).text, name));
}

describe('dialogs from the keyboard', () => {
  const dialogs = [
    { opener: 'Settings', field: 'select', save: 'set_config', answers: { set_config: true } },
    { opener: 'Manage Games', field: 'installation_dir', save: 'update_install_path',
      answers: { update_install_path: true } },
    { opener: 'Add Game', field: 'installation_dir', save: 'add_game',
      answers: { state: stateView({ games: false }), find_game_directory: '/games/found', add_game: true } },
  ];
  for (const { opener, field, save, answers } of dialogs) {
    test(`${opener}: focus moves in, Tab stays, Escape cancels, Enter saves, focus comes back`, async (t) => {
      const { stub, page } = await openStubPage(browser, t, answers);
      await page.locator('.game-selection').waitFor();

      await openFromKeyboard(page, opener);
      await waitFor(async () => {
        const now = await focused(page);
        return now.inDialog && (now.name === field || now.tag === field);
      }, `focus on the ${field} field`);
      await assertTabStaysInside(page);
      await page.keyboard.press('Escape');
      await assertClosedWithFocusOn(page, opener);
      assert.equal(stub.requests.filter((r) => r.path === '/api/' + save).length, 0, 'Escape saves nothing');

      await openFromKeyboard(page, opener);
      await waitFor(async () => (await focused(page)).inDialog && (await focused(page)).tag !== 'button',
                    'focus on the field');
      await page.keyboard.press('Enter');
      await waitFor(() => stub.requests.some((r) => r.path === '/api/' + save), `the ${save} request`);
      await page.locator('.dialog-content').waitFor({ state: 'detached' });
    });
  }

  test('About: focus moves in, Tab stays, Escape and its Close button close it', async (t) => {
    const { page } = await openStubPage(browser, t, {});
    await page.locator('.game-selection').waitFor();
    await openFromKeyboard(page, 'About');
    assert.equal((await focused(page)).inDialog, true);
    await assertTabStaysInside(page);
    await page.keyboard.press('Escape');
    await assertClosedWithFocusOn(page, 'About');

    await openFromKeyboard(page, 'About');
    await page.getByRole('dialog', { name: 'About' }).getByRole('button', { name: 'Close' }).focus();
    await page.keyboard.press('Enter');
    await assertClosedWithFocusOn(page, 'About');
  });

  test('Plugins and Log: focus in, Tab stays, the plugin views hand focus over, Escape closes', async (t) => {
    const { page } = await openStubPage(browser, t, {
      plugin_configs: [{ file: 'cam.cfg', plugin: 'Camera', version: null, hash: 'h', sections: [{ name: 'General',
        entries: [{ key: 'Zoom', value: '2', type: 'Int32', default: '1', description: '', acceptable: null, range: null }] }] }],
      mod_loader_log: { file: 'LogOutput.log', lines: [{ level: 'Info', source: 'BepInEx', text: 'Hello' }] },
    });
    await page.locator('.game-selection').waitFor();
    await openFromKeyboard(page, 'Plugins');
    const settingsOf = page.getByRole('button', { name: 'Settings of Camera' });
    await settingsOf.waitFor();
    await settingsOf.focus();
    await page.keyboard.press('Enter');
    await waitFor(async () => (await focused(page)).text === 'Back', 'focus on Back');
    await assertTabStaysInside(page);
    await page.getByRole('button', { name: 'Back' }).focus();
    await page.keyboard.press('Enter');
    await waitFor(async () => (await focused(page)).text === 'Settings of Camera', 'focus back on the plugin');
    await page.keyboard.press('Escape');
    await assertClosedWithFocusOn(page, 'Plugins');

    await openFromKeyboard(page, 'Log');
    await page.locator('.log-line').waitFor();
    assert.equal((await focused(page)).inDialog, true);
    await assertTabStaysInside(page);
    await page.keyboard.press('Escape');
    await assertClosedWithFocusOn(page, 'Log');
  });

  test('the dialog is named by its title and hides the page behind it from Tab', async (t) => {
    const { page } = await openStubPage(browser, t, {});
    await page.locator('.game-selection').waitFor();
    await openFromKeyboard(page, 'Settings');
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    assert.equal(await dialog.getAttribute('aria-modal'), 'true');
    assert.equal(await page.locator('.page-container').evaluate((node) => node.inert), true);
  });
});

describe('mod rows from the keyboard', () => {
  test('a mod is a disclosure button that opens and closes with Enter and Space', async (t) => {
    const { page } = await openStubPage(browser, t, {
      state: stateView(), metadata: metadataView({ mods: [camera, mod('Speech')] }),
    });
    const disclosure = page.getByRole('button', { name: 'Better Camera', exact: true });
    await disclosure.waitFor();
    // Reached by Tab alone from the top of the page.
    await page.locator('body').focus();
    await waitFor(async () => {
      await page.keyboard.press('Tab');
      return (await focused(page)).text === 'Better Camera';
    }, 'Tab to reach the mod', 10_000);
    assert.equal(await disclosure.getAttribute('aria-expanded'), 'false');
    await page.keyboard.press('Enter');
    assert.equal(await disclosure.getAttribute('aria-expanded'), 'true');
    const description = page.locator('#' + await disclosure.getAttribute('aria-controls'));
    assert.match(await description.innerText(), /Zooms further out\./);
    await page.keyboard.press('Tab');
    assert.equal((await focused(page)).text, 'Install Better Camera');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Space');
    assert.equal(await disclosure.getAttribute('aria-expanded'), 'false');
    assert.equal(await description.count(), 0);
  });
});

describe('focus after an action', () => {
  test('stays with the mod when its row moves to Installed, and with the button otherwise', async (t) => {
    const installed = [];
    const { page } = await openStubPage(browser, t, {
      state: () => stateView({ installed }), metadata: metadataView({ mods: [camera] }),
      'install_mod/BetterCamera': () => {
        installed.push({ m: camera, version: '1.0.0', enabled: true });
      },
    });
    await page.getByRole('button', { name: 'Install Better Camera' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Uninstall Better Camera' }).waitFor();
    await waitFor(async () => (await focused(page)).text === 'Better Camera', 'focus on the moved row');
    await page.getByRole('button', { name: 'Disable', exact: true }).focus();
    await page.keyboard.press('Enter');
    await page.locator('.action-notice').waitFor();
    await waitFor(async () => (await focused(page)).text === 'Disable', 'focus back on Disable');
  });

  test('Add Game passes the focus on once a game is set up', async (t) => {
    let games = false;
    const { page } = await openStubPage(browser, t, {
      state: () => stateView({ games }), find_game_directory: '/games/found',
      add_game: () => {
        games = true;
        return true;
      },
    });
    await openFromKeyboard(page, 'Add Game');
    await waitFor(async () => (await focused(page)).name === 'installation_dir', 'focus in the field');
    await page.keyboard.press('Enter');
    await page.locator('.dialog-content').waitFor({ state: 'detached' });
    await waitFor(async () => (await focused(page)).text === 'Manage Games', 'focus on Manage Games');
  });
});

describe('focus ring', () => {
  for (const theme of ['light', 'dark']) {
    test(`every kind of control shows a ring of at least 3:1 in the ${theme} theme`, async (t) => {
      const { page } = await openStubPage(browser, t, {
        get_config: config({ dark_mode: theme }),
        state: stateView({ installed: [{ m: mod('Camera', { version: '1.1.0' }), version: '1.0.0', enabled: true }] }),
        metadata: metadataView({ mods: [camera] }),
      });
      await page.locator('.mod-list').waitFor();
      const controls = [
        page.getByRole('button', { name: 'Settings' }),
        page.getByRole('button', { name: 'Manage Games' }),
        page.getByRole('button', { name: 'Disable', exact: true }),
        page.getByRole('button', { name: 'Better Camera', exact: true }),
        page.getByRole('button', { name: 'Update all (1)' }),
        page.getByRole('switch', { name: 'Camera enabled' }),
      ];
      for (const control of controls) {
        await control.focus();
        // Keyboard focus, as a Tab would give it: :focus-visible applies.
        await page.keyboard.press('Shift');
        const ring = await control.evaluate((node) => {
          const style = getComputedStyle(node);
          let back = node.parentElement;
          while (back && getComputedStyle(back).backgroundColor === 'rgba(0, 0, 0, 0)') back = back.parentElement;
          return {
            visible: node.matches(':focus-visible'),
            width: style.outlineWidth, styleName: style.outlineStyle, colour: style.outlineColor,
            background: getComputedStyle(back ?? document.body).backgroundColor,
          };
        });
        const label = `${await control.getAttribute('aria-label') ?? await control.innerText()}`;
        assert.equal(ring.visible, true, label);
        assert.equal(ring.styleName, 'solid', label);
        assert.ok(parseFloat(ring.width) >= 2, `${label}: ${ring.width}`);
        const ratio = contrast(ring.colour, ring.background);
        assert.ok(ratio >= 3, `${label}: ${ring.colour} on ${ring.background} is ${ratio.toFixed(2)}:1`);
      }
      await openFromKeyboard(page, 'Manage Games');
      const field = page.locator('input[name="installation_dir"]');
      await waitFor(() => field.evaluate((node) => node === document.activeElement), 'focus in the field');
      const fieldRing = await field.evaluate((node) => [getComputedStyle(node).outlineStyle,
        getComputedStyle(node).outlineColor, getComputedStyle(node.closest('.dialog-content')).backgroundColor]);
      assert.equal(fieldRing[0], 'solid');
      assert.ok(contrast(fieldRing[1], fieldRing[2]) >= 3, `text field ring ${fieldRing[1]} on ${fieldRing[2]}`);
    });
  }
});
