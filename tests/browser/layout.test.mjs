// The layout from 800x600 to 1920x1080: nothing cut off or pushed out of the window, the mod
// list scrolls, names stay on one line (stub server; screenshots with VORLEN_SCREENSHOTS).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openStubPage } from './stub_server.mjs';
import { config, metadataView, mod, stateView } from './stub_fixtures.mjs';
import { launchBrowser, screenshot } from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const names = ['Better Camera', 'Faster Speech', 'Save Anywhere', 'Quick Load Everywhere', 'Harder Enemies',
               'No Intro Videos', 'Bigger Maps', 'Dev Console', 'Free Camera Rotation', 'Showdown Slowdown',
               'Realistic Ammo', 'Clear Weather', 'Silent Steps', 'Longer Nights', 'Colourful Bandanas'];
const mods = names.map((name, i) => mod(name.replace(/ /g, ''), {
  name, version: `1.${i}.0`, description: `What ${name} does, in a sentence or two.`,
  homepage: `https://example.org/${i}`,
}));
const installed = mods.slice(0, 3).map((m, i) => ({ m, version: i === 0 ? '1.0.0-beta.1' : m.version, enabled: i !== 2 }));

const sizes = [{ width: 800, height: 600 }, { width: 1920, height: 1080 }];

async function assertFits(page, what) {
  const problems = await page.evaluate(() => {
    const found = [];
    const root = document.scrollingElement;
    if (root.scrollWidth > window.innerWidth || root.scrollHeight > window.innerHeight)
      found.push(`the page scrolls: ${root.scrollWidth}x${root.scrollHeight}`);
    const visible = (node) => node.getClientRects().length > 0;
    for (const node of document.querySelectorAll('button, select, input, .mod-name, h2, h3, p, code')) {
      if (!visible(node) || node.closest('.mod-list') && node.closest('.mod-list') !== node) continue;
      const box = node.getBoundingClientRect();
      if (box.right > window.innerWidth + 0.5 || box.left < -0.5)
        found.push(`${node.tagName} "${node.textContent.trim().slice(0, 30)}" leaves the window`);
      if (node.scrollWidth > node.clientWidth + 1 && getComputedStyle(node).overflowX === 'hidden')
        found.push(`${node.tagName} "${node.textContent.trim().slice(0, 30)}" is cut`);
    }
    for (const name of document.querySelectorAll('.mod-name')) {
      if (name.getClientRects().length > 1) found.push(`"${name.textContent}" wraps`);
    }
    const list = document.querySelector('.mod-list');
    if (list) {
      const box = list.getBoundingClientRect();
      if (box.bottom > window.innerHeight) found.push(`the mod list ends below the window at ${box.bottom}`);
    }
    return found;
  });
  assert.deepEqual(problems, [], what);
}

for (const viewport of sizes) {
  for (const theme of ['light', 'dark']) {
    test(`${viewport.width}x${viewport.height} ${theme}: lists, notices, sidebar and dialogs fit`, async (t) => {
      const { page } = await openStubPage(browser, t, {
        get_config: config({ dark_mode: theme, open_ui: 'browser' }),
        state: stateView({ installed, bepInEx: { version: '5.4.4', enabled: false, hash: null } }),
        metadata: { ...metadataView({ mods }), fresh: false, fetched: Date.UTC(2026, 11, 19, 18, 30) },
      }, { viewport });
      await page.locator('.mod-list').waitFor();
      await page.getByRole('button', { name: 'Better Camera', exact: true }).click();
      await page.waitForTimeout(450);
      const name = `${viewport.width}x${viewport.height}-${theme}`;
      await screenshot(page, `layout-${name}`);
      await assertFits(page, name);
      const list = await page.locator('.mod-list').evaluate((node) => [node.scrollHeight, node.clientHeight,
                                                                        getComputedStyle(node).overflowY]);
      assert.equal(list[2], 'auto');
      if (viewport.height <= 600) assert.ok(list[0] > list[1], 'the list scrolls');

      for (const opener of ['Settings', 'Manage Games', 'About']) {
        await page.getByRole('button', { name: opener, exact: true }).click();
        await page.locator('.dialog-content').waitFor();
        await page.waitForTimeout(100);
        if (theme === 'light') await screenshot(page, `layout-${name}-${opener.replace(' ', '-').toLowerCase()}`);
        await assertFits(page, `${name} ${opener}`);
        await page.keyboard.press('Escape');
        await page.locator('.dialog-content').waitFor({ state: 'detached' });
      }
    });
  }
}
