// What a screen reader gets from the page: axe-core's findings in the main states and both
// themes, the names of the action buttons, lists, alerts and the heading outline (stub server).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { openStubPage } from './stub_server.mjs';
import { config, metadataView, mod, stateView } from './stub_fixtures.mjs';
import { axeViolations, contrast, launchBrowser, waitFor } from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const camera = mod('BetterCamera', { name: 'Better Camera', version: '1.1.0', description: 'Zooms.',
                                     source: 'https://example.org/camera/src', homepage: 'https://example.org/camera' });
const speech = mod('FasterSpeech', { name: 'Faster Speech' });
const saves = mod('SaveAnywhere', { name: 'Save Anywhere' });
const installedCamera = { m: camera, version: '1.0.0', enabled: true };

const states = {
  'mod lists': { state: stateView({ installed: [installedCamera], recommended: ['FasterSpeech'] }),
                 metadata: metadataView({ mods: [camera, speech, saves] }) },
  'mods off': { state: stateView({ bepInEx: { version: '5.4.4', enabled: false, hash: null }, installed: [installedCamera] }),
                metadata: metadataView({ mods: [camera] }) },
  'no mod loader': { state: stateView({ bepInEx: null }) },
  'no game': { state: stateView({ games: false }) },
  'no repository': { state: stateView({ installed: [installedCamera] }), metadata: null },
};

async function settle(page) {
  await page.locator('.game-selection').waitFor();
  await page.waitForTimeout(450); // the fades
}

function report(violations) {
  return JSON.stringify(violations, null, 1);
}

describe('axe-core finds nothing serious or critical', () => {
  for (const theme of ['light', 'dark']) {
    for (const [name, answers] of Object.entries(states)) {
      test(`${name}, ${theme}`, async (t) => {
        const { page } = await openStubPage(browser, t, { get_config: config({ dark_mode: theme }), ...answers });
        await settle(page);
        if (name === 'mod lists') await page.getByRole('button', { name: 'Better Camera', exact: true }).click();
        const violations = await axeViolations(page);
        assert.deepEqual(violations, [], report(violations));
      });
    }

    test(`the dialogs and the busy overlay, ${theme}`, async (t) => {
      const { stub, page } = await openStubPage(browser, t, {
        get_config: config({ dark_mode: theme }), ...states['mod lists'],
        progress: { action: 'Installing Faster Speech', phase: 'download', done: 1000, total: 4000 },
        plugin_configs: [{ file: 'cam.cfg', plugin: 'Camera', version: '1.0.0', hash: 'h', sections: [{ name: 'General',
          entries: [{ key: 'On', value: 'true', type: 'Boolean', default: 'true', description: 'Turns it on.',
                      acceptable: null, range: null }] }] }],
        mod_loader_log: { file: 'LogOutput.log', lines: [{ level: 'Error', source: 'Camera', text: 'Boom' },
                                                         { level: 'Warning', source: 'Camera', text: 'Hm' }] },
      });
      await settle(page);
      for (const opener of ['Settings', 'About', 'Manage Games', 'Plugins', 'Log']) {
        await page.getByRole('button', { name: opener, exact: true }).click();
        await page.locator('.dialog-content').waitFor();
        if (opener === 'Plugins') await page.getByRole('button', { name: 'Settings of Camera v1.0.0' }).click();
        if (opener === 'Log') await page.locator('.log-line').first().waitFor();
        await page.waitForTimeout(50);
        const violations = await axeViolations(page);
        assert.deepEqual(violations, [], `${opener}: ${report(violations)}`);
        // Escape in one plugin's settings goes back to the list first.
        if (opener === 'Plugins') {
          await page.keyboard.press('Escape');
          await page.getByRole('button', { name: 'Settings of Camera v1.0.0' }).waitFor();
        }
        await page.keyboard.press('Escape');
        await page.locator('.dialog-content').waitFor({ state: 'detached' });
      }
      const release = stub.hold('install_mod/FasterSpeech');
      await page.getByRole('button', { name: 'Install Faster Speech' }).click();
      await page.locator('.busy-progress').waitFor();
      const violations = await axeViolations(page);
      assert.deepEqual(violations, [], `busy: ${report(violations)}`);
      release();
    });
  }
});

const axePath = fileURLToPath(new URL('node_modules/axe-core/axe.min.js', import.meta.url));

describe('landmarks', () => {
  // Moderate findings in axe's terms, so the check above would let them pass.
  for (const name of ['mod lists', 'no game', 'no repository']) {
    test(`one main landmark, and everything inside a landmark: ${name}`, async (t) => {
      const { page } = await openStubPage(browser, t, states[name]);
      await settle(page);
      if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: axePath });
      const violations = await page.evaluate(async () => {
        const result = await window.axe.run(document, { runOnly: ['landmark-one-main', 'region'] });
        return result.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(' ')) }));
      });
      assert.deepEqual(violations, [], report(violations));
      assert.equal(await page.getByRole('main').count(), 1);
    });
  }
});

describe('names, lists, alerts and headings', () => {
  test('action buttons carry the mod name, each list is a list, the outline has no jumps', async (t) => {
    const { page } = await openStubPage(browser, t, states['mod lists']);
    await settle(page);
    for (const name of ['Update Better Camera', 'Uninstall Better Camera', 'Install Faster Speech',
                        'Install Save Anywhere', 'Update all (1)']) {
      assert.equal(await page.getByRole('button', { name, exact: true }).count(), 1, name);
    }
    assert.equal(await page.getByRole('switch', { name: 'Better Camera enabled' }).isChecked(), true);
    assert.equal(await page.getByRole('button', { name: 'Install', exact: true }).count(), 0,
                 'no nameless Install in the lists');

    const lists = page.locator('.mod-list').getByRole('list');
    assert.equal(await lists.count(), 3);
    assert.deepEqual(await Promise.all((await lists.all()).map((list) => list.getByRole('listitem').count())), [1, 1, 1]);

    const outline = await page.evaluate(() => [...document.querySelectorAll('h1, h2, h3, h4, h5, h6')]
      .map((heading) => [Number(heading.tagName[1]), heading.textContent.replace(/\s+/g, ' ').trim()]));
    assert.equal(outline.filter(([level]) => level === 1).length, 1, JSON.stringify(outline));
    assert.equal(outline[0][0], 1);
    for (let i = 1; i < outline.length; i += 1) {
      assert.ok(outline[i][0] <= outline[i - 1][0] + 1, `jump before ${JSON.stringify(outline[i])}`);
    }
    assert.deepEqual(outline.map(([, text]) => text),
                     ['vorlen Mod Manager', 'Status', 'Files', 'History', 'Mods (Click on a Mod for more information)',
                      'Installed', 'Recommended', 'Available']);
  });

  test('errors on the page and in dialogs are alerts', async (t) => {
    const { page } = await openStubPage(browser, t, {
      ...states['no repository'], update_install_path: { error: 'Path is invalid or doesn\'t exist' },
    });
    await settle(page);
    assert.match(await page.getByRole('alert').innerText(), /The mod repository could not be reached/);
    await page.getByRole('button', { name: 'Manage Games' }).click();
    await page.getByRole('button', { name: 'Save' }).click();
    await waitFor(async () => (await page.getByRole('dialog').getByRole('alert').count()) === 1, 'the alert');
    assert.equal(await page.getByRole('dialog').getByRole('alert').innerText(), 'Path is invalid or doesn\'t exist');
  });

  test('text and disabled buttons reach their contrast in both themes', async (t) => {
    for (const theme of ['light', 'dark']) {
      const { page } = await openStubPage(browser, t, {
        get_config: config({ dark_mode: theme }), ...states['mod lists'], metadata: null,
      });
      await settle(page);
      const pairs = await page.evaluate(() => {
        const colours = (selector) => {
          const node = document.querySelector(selector);
          let back = node;
          while (getComputedStyle(back).backgroundColor === 'rgba(0, 0, 0, 0)') back = back.parentElement;
          return [selector, getComputedStyle(node).color, getComputedStyle(back).backgroundColor];
        };
        return ['.menubar--notice', '.mod-version.error', '.mod-update-badge', '.mod-name',
                '.game-selection--select', '.game-selection button:disabled'].map(colours);
      });
      for (const [selector, fg, bg] of pairs) {
        const needed = selector.includes('disabled') ? 3 : 4.5;
        assert.ok(contrast(fg, bg) >= needed, `${theme} ${selector}: ${fg} on ${bg} is ${contrast(fg, bg).toFixed(2)}`);
      }
      await page.context().close();
    }
  });
});
