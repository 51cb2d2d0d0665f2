// The Steam Deck's ways in: a touch screen at 1280x800 (and 800x600), where every control is a
// 44x44 target and none overlaps another, and a gamepad (a stand-in for the Gamepad API driven
// from the test) that moves the focus, presses, goes back and launches, once per press.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { ActionOutcome, openStubPage } from './stub_server.mjs';
import { metadataView, mod, stateView } from './stub_fixtures.mjs';
import { launchBrowser, screenshot, waitFor } from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const mods = ['Better Camera', 'Faster Speech', 'Save Anywhere', 'Quick Load Everywhere', 'Harder Enemies']
  .map((name, i) => mod(name.replace(/ /g, ''), { name, version: `1.${i}.0`, description: `What ${name} does.` }));
const installed = mods.slice(0, 2).map((m) => ({ m, version: m.version, enabled: true }));
const launchOption = {
  supported: true, proton: true, proton_text: 'Proton (proton_8)', override: false, launch_options: '',
  local_config: '/home/deck/.steam/steam/userdata/1/config/localconfig.vdf', steam_running: false, problem: null,
};
const answers = {
  state: stateView({ installed }), metadata: metadataView({ mods }), launch_option: launchOption,
  launch_game: new ActionOutcome('done'),
};

/** Controls smaller than 44x44 and pairs of controls whose visible parts overlap. */
function measure() {
  // Behind an open dialog the page is covered: only the dialog's controls can be touched.
  const scope = document.querySelector('[role="dialog"]') ?? document;
  const controls = [...scope.querySelectorAll('button, input, select, [role="switch"], .mod-name')]
    .filter((node) => node.getClientRects().length > 0 && !node.classList.contains('link-button'));
  // What of a box its scrolling or clipping ancestors let show.
  const shown = (node) => {
    let { left, top, right, bottom } = node.getBoundingClientRect();
    for (let up = node.parentElement; up; up = up.parentElement) {
      if (getComputedStyle(up).overflow === 'visible') continue;
      const clip = up.getBoundingClientRect();
      left = Math.max(left, clip.left); top = Math.max(top, clip.top);
      right = Math.min(right, clip.right); bottom = Math.min(bottom, clip.bottom);
    }
    return { left, top, right, bottom };
  };
  const label = (node) => `${node.tagName} "${(node.getAttribute('aria-label') ?? node.textContent).trim().slice(0, 30)}"`;
  const problems = [];
  for (const node of controls) {
    const box = node.getBoundingClientRect();
    if (box.width < 43.5 || box.height < 43.5) problems.push(`${label(node)} is ${box.width}x${box.height}`);
  }
  const boxes = controls.map((node) => [node, shown(node)]);
  for (let i = 0; i < boxes.length; i += 1) {
    for (let j = i + 1; j < boxes.length; j += 1) {
      const [a, p] = boxes[i];
      const [b, q] = boxes[j];
      if (a.contains(b) || b.contains(a)) continue;
      const width = Math.min(p.right, q.right) - Math.max(p.left, q.left);
      const height = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
      if (width > 0.5 && height > 0.5) problems.push(`${label(a)} overlaps ${label(b)}`);
    }
  }
  return { coarse: matchMedia('(pointer: coarse)').matches, count: controls.length, problems };
}

for (const viewport of [{ width: 1280, height: 800 }, { width: 800, height: 600 }]) {
  test(`touch at ${viewport.width}x${viewport.height}: every control 44x44, none overlapping`, async (t) => {
    const { page } = await openStubPage(browser, t, answers, { viewport, hasTouch: true });
    await page.locator('.mod-list').waitFor();
    await page.locator('.set-launch-option').waitFor();
    await page.getByRole('button', { name: 'Better Camera', exact: true }).click();
    await page.waitForTimeout(450);
    await screenshot(page, `touch-${viewport.width}x${viewport.height}`);
    const main = await page.evaluate(measure);
    assert.equal(main.coarse, true, 'touch emulation makes (pointer: coarse) match');
    assert.ok(main.count > 15, `${main.count} controls measured`);
    assert.deepEqual(main.problems, []);
    for (const opener of ['Settings', 'Manage Games', 'About']) {
      await page.getByRole('button', { name: opener, exact: true }).click();
      await page.locator('.dialog-content').waitFor();
      await page.waitForTimeout(100);
      assert.deepEqual((await page.evaluate(measure)).problems, [], opener);
      await page.keyboard.press('Escape');
      await page.locator('.dialog-content').waitFor({ state: 'detached' });
    }
  });
}

test('without touch the page keeps its mouse sizes', async (t) => {
  const { page } = await openStubPage(browser, t, answers, { viewport: { width: 1280, height: 800 } });
  await page.locator('.mod-list').waitFor();
  const switchBox = await page.locator('.mod-enabled').first().boundingBox();
  assert.ok(switchBox.width < 44, `the switch is ${switchBox.width} wide`);
});

// A stand-in for the Gamepad API: the test sets window.__pad's buttons and axes; the page reads
// them through navigator.getGamepads as from a real pad in the standard mapping.
function standInGamepad() {
  const pad = {
    id: 'Stand-in pad (STANDARD GAMEPAD)', index: 0, connected: true, mapping: 'standard', timestamp: 0,
    axes: [0, 0, 0, 0],
    buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })),
  };
  window.__pad = pad;
  navigator.getGamepads = () => [pad, null, null, null];
}

/** Presses a button for a few frames (as a finger does) and lets it go. */
async function press(page, button) {
  await page.evaluate(async (index) => {
    const frames = (n) => new Promise((resolve) => {
      const step = () => (n-- <= 0 ? resolve() : requestAnimationFrame(step));
      requestAnimationFrame(step);
    });
    window.__pad.buttons[index] = { pressed: true, touched: true, value: 1 };
    await frames(4);
    window.__pad.buttons[index] = { pressed: false, touched: false, value: 0 };
    await frames(2);
  }, button);
}

const A = 0, B = 1, LB = 4, RB = 5, START = 9, UP = 12, DOWN = 13;

const focused = (page) => page.evaluate(() => {
  const element = document.activeElement;
  return {
    text: (element?.getAttribute('aria-label') ?? element?.textContent ?? '').trim(),
    mod: element?.closest('[data-mod-id]')?.dataset.modId ?? null,
    inSidebar: Boolean(element?.closest('.sidebar')),
    inDialog: Boolean(element?.closest('.dialog-content')),
  };
});

test('a gamepad moves the focus between regions and mod entries, presses, goes back and launches', async (t) => {
  const { page, stub } = await openStubPage(browser, t, answers, {
    viewport: { width: 1280, height: 800 }, initScript: standInGamepad,
  });
  await page.locator('.mod-list').waitFor();
  const hint = page.locator('.gamepad-hint');
  await hint.waitFor();
  assert.match(await hint.innerText(), /A presses, B closes or goes back/);

  // The shoulder buttons go to the mod list and the sidebar.
  await press(page, RB);
  assert.deepEqual(await focused(page), { text: 'Better Camera', mod: 'BetterCamera', inSidebar: false, inDialog: false });
  await press(page, LB);
  assert.equal((await focused(page)).inSidebar, true);

  // Down and Up go between mod entries and keep to the same column.
  await press(page, RB);
  await press(page, DOWN);
  assert.equal((await focused(page)).mod, 'FasterSpeech');
  await press(page, DOWN);
  // The available mods follow the installed ones, by name.
  assert.deepEqual(await focused(page), { text: 'Harder Enemies', mod: 'HarderEnemies', inSidebar: false, inDialog: false });
  await press(page, UP);
  assert.equal((await focused(page)).text, 'Faster Speech');

  // A presses once for a press held several frames, and the Enter Steam Input sends for the same
  // press is not taken as a second one.
  const toggle = page.locator('[data-mod-id="FasterSpeech"] .mod-toggle');
  await page.evaluate(() => { window.__pad.buttons[0] = { pressed: true, touched: true, value: 1 }; });
  await waitFor(async () => (await toggle.getAttribute('aria-expanded')) === 'true', 'A expands the entry');
  await page.keyboard.press('Enter');
  await page.waitForTimeout(50);
  await page.evaluate(() => { window.__pad.buttons[0] = { pressed: false, touched: false, value: 0 }; });
  await page.waitForTimeout(100);
  assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
  // B goes back: the entry closes.
  await press(page, B);
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');

  // A on Settings opens the dialog; B closes it and the focus comes back.
  await page.getByRole('button', { name: 'Settings', exact: true }).focus();
  await press(page, A);
  await page.locator('.dialog-content').waitFor();
  assert.equal((await focused(page)).inDialog, true);
  await press(page, DOWN);
  assert.equal((await focused(page)).inDialog, true, 'the focus stays in the dialog');
  await press(page, B);
  await page.locator('.dialog-content').waitFor({ state: 'detached' });

  // Start launches.
  await press(page, START);
  await waitFor(() => stub.requests.some((r) => r.path === '/api/launch_game'), 'Start asks to launch');
});

test('the hint line shows only while a gamepad is connected', async (t) => {
  const { page } = await openStubPage(browser, t, answers, { viewport: { width: 1280, height: 800 } });
  await page.locator('.mod-list').waitFor();
  await page.waitForTimeout(1200);
  assert.equal(await page.locator('.gamepad-hint').count(), 0);
});
