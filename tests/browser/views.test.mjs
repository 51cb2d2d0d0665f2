// The views that read the game folder through the program: the installations found, Launch and
// the mod loader's report, per-mod switches, plugin settings, the log, the troubleshooting text,
// the stored mod list and mods made for another vorlen (stub server).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { RawAnswer, openStubPage } from './stub_server.mjs';
import { metadataView, mod, stateView } from './stub_fixtures.mjs';
import { launchBrowser, screenshot, texts, waitFor } from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const requestsTo = (stub, endpoint) => stub.requests.filter((r) => r.path === '/api/' + endpoint);

describe('Add Game', () => {
  test('lists the installations found, the first chosen, and a choice fills the field', async (t) => {
    const found = [
      { path: '/mnt/games/SteamLibrary/steamapps/common/Desperados III', store: 'steam', found_in: '/home/p/.steam/steam/steamapps/libraryfolders.vdf' },
      { path: '/home/p/Games/Heroic/Desperados III', store: 'heroic', found_in: '/home/p/.config/heroic/gog_store/installed.json' },
    ];
    const { stub, page } = await openStubPage(browser, t, {
      state: stateView({ games: false }), find_game_directory: found[0].path, find_game_directories: found,
      add_game: true,
    });
    await page.getByRole('button', { name: 'Add Game' }).click();
    const group = page.getByRole('group', { name: 'Installations found:' });
    await group.waitFor();
    assert.deepEqual(await texts(page, '.game-candidate'), [`Steam ${found[0].path}`, `Heroic ${found[1].path}`]);
    const field = page.locator('input[name="installation_dir"]');
    await waitFor(async () => (await field.inputValue()) === found[0].path, 'the first one in the field');
    assert.equal(await group.getByRole('radio', { name: /Steam/ }).isChecked(), true);
    await screenshot(page, 'add-game-found');
    await group.getByRole('radio', { name: /Heroic/ }).check();
    assert.equal(await field.inputValue(), found[1].path);
    await page.getByRole('button', { name: 'Save' }).click();
    await page.locator('.dialog-content').waitFor({ state: 'detached' });
    assert.equal(requestsTo(stub, 'add_game')[0].body, JSON.stringify(found[1].path));
  });

  test('with none found it looks as before', async (t) => {
    const { page } = await openStubPage(browser, t, {
      state: stateView({ games: false }), find_game_directory: null, find_game_directories: [],
    });
    await page.getByRole('button', { name: 'Add Game' }).click();
    await waitFor(async () => !(await page.locator('input[name="installation_dir"]').isDisabled()), 'loading');
    assert.equal(await page.locator('.game-candidates').count(), 0);
  });
});

describe('Launch', () => {
  const status = (members) => ({ log_exists: true, log_modified: 1, ran_since_launch: false, plugins: [], errors: 0, ...members });

  test('asks the program to start the game, then reports what BepInEx loaded', async (t) => {
    let answer = status({ ran_since_launch: null });
    const { stub, page } = await openStubPage(browser, t, { mod_loader_status: () => answer, launch_game: undefined });
    const launch = page.getByRole('button', { name: 'Launch', exact: true });
    await launch.click();
    await page.getByText('Waiting for BepInEx to start in the game ...').waitFor();
    assert.equal(requestsTo(stub, 'launch_game')[0].method, 'POST');
    answer = status({ ran_since_launch: true, plugins: [{ name: 'A', version: '1' }, { name: 'B', version: '2' }] });
    await page.getByText('BepInEx ran: 2 plugins, 0 errors').waitFor({ timeout: 6000 });
    await screenshot(page, 'launched');
    await page.waitForTimeout(300); // a poll already on its way
    const polls = requestsTo(stub, 'mod_loader_status').length;
    await page.waitForTimeout(2500);
    assert.equal(requestsTo(stub, 'mod_loader_status').length, polls, 'no polling once it ran');
  });

  for (const os of ['linux', 'windows']) {
    test(`says what to check when BepInEx stays silent for two minutes (${os})`, async (t) => {
      const { page } = await openStubPage(browser, t, {
        state: stateView({ os }), mod_loader_status: status({ ran_since_launch: false }),
      }, { clock: true });
      await page.getByRole('button', { name: 'Launch', exact: true }).click();
      await page.getByText('Waiting for BepInEx to start in the game ...').waitFor();
      await page.clock.runFor(60_000);
      assert.equal(await page.locator('.launch-status p').innerText(), 'Waiting for BepInEx to start in the game ...');
      await page.clock.runFor(62_000);
      // A poll still waiting for its answer skips the ticks meanwhile: move on until one
      // that asks after the two minutes has answered.
      const hint = await waitFor(async () => {
        await page.clock.runFor(2_000);
        const text = await page.locator('.launch-status p').innerText();
        return text.startsWith('Waiting') ? null : text;
      }, 'the hint');
      if (os === 'linux') assert.match(hint, /WINEDLLOVERRIDES="winhttp=n,b" %command%.*mod loader is enabled/s);
      else assert.match(hint, /^The game did not start BepInEx\. .*mod loader is enabled and that no antivirus program blocks it/s);
      // The hint leads to the log, and goes when dismissed.
      const shown = page.locator('.launch-status');
      await shown.getByRole('button', { name: 'Log', exact: true }).click();
      await page.getByRole('dialog', { name: 'Mod Loader Log' }).waitFor();
      await page.keyboard.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      await shown.getByRole('button', { name: 'Dismiss the launch status' }).click();
      await shown.waitFor({ state: 'detached' });
    });
  }

  test('is disabled while no game is set up', async (t) => {
    const { page } = await openStubPage(browser, t, { state: stateView({ games: false }) });
    await page.locator('.game-selection').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Launch', exact: true }).isDisabled(), true);
  });
});

describe('per-mod switch', () => {
  test('switches a mod off and on through the program; a switched-off mod is greyed', async (t) => {
    const camera = mod('Camera', { name: 'Better Camera' });
    let enabled = true;
    const { stub, page } = await openStubPage(browser, t, {
      state: () => stateView({ installed: [{ m: camera, version: '1.0.0', enabled }] }),
      toggle_mod_enabled: () => {
        enabled = !enabled;
      },
    });
    const toggle = page.getByRole('switch', { name: 'Better Camera enabled' });
    await toggle.click();
    await page.getByText('Disabled Better Camera').waitFor();
    assert.equal(await toggle.isChecked(), false);
    assert.match(await page.locator('.mod', { hasText: 'Better Camera' }).getAttribute('class'), /switched-off/);
    assert.equal(await page.locator('.mod-off-badge').innerText(), 'Off');
    await toggle.press('Space');
    await page.getByText('Enabled Better Camera').waitFor();
    assert.equal(await toggle.isChecked(), true);
    assert.deepEqual(requestsTo(stub, 'toggle_mod_enabled').map((r) => [r.method, r.body]),
                     [['POST', '"Camera"'], ['POST', '"Camera"']]);
  });

  test('a switched-off mod whose files are gone says so instead of showing as off', async (t) => {
    const camera = mod('Camera', { name: 'Better Camera' });
    const { page } = await openStubPage(browser, t, {
      state: stateView({ installed: [{ m: camera, version: '1.0.0', enabled: false, files_missing: true }] }),
    });
    const entry = page.locator('.mod', { hasText: 'Better Camera' });
    await entry.locator('.mod-files-missing').waitFor();
    assert.equal(await entry.locator('.mod-files-missing').innerText(), 'Off, files missing');
    assert.equal(await entry.locator('.mod-off-badge').count(), 0);
    assert.equal(await page.getByRole('switch', { name: 'Better Camera enabled' }).isChecked(), false);
  });
});

describe('plugin settings', () => {
  const files = (values) => [{
    file: 'com.example.camera.cfg', plugin: 'Better Camera', version: '1.2.0', hash: 'h-' + values.zoom,
    sections: [{
      name: 'General',
      entries: [
        { key: 'Enabled', value: values.enabled, type: 'Boolean', default: 'true', description: 'Turns it on.',
          acceptable: null, range: null },
        { key: 'Zoom', value: values.zoom, type: 'Single', default: '1', description: 'How far.',
          acceptable: null, range: { from: 0.5, to: 4 } },
        { key: 'Mode', value: values.mode, type: 'CameraMode', default: 'Free', description: 'Line one.\nLine two.',
          acceptable: ['Free', 'Fixed'], range: null },
        { key: 'Title', value: 'Hi', type: 'String', default: null, description: '', acceptable: null, range: null },
      ],
    }],
  }, { file: 'BepInEx.cfg', plugin: null, version: null, hash: 'b', sections: [] }];

  test('fitting inputs, defaults, reset and the program\'s refusals', async (t) => {
    const values = { enabled: 'true', zoom: '2', mode: 'Free' };
    const { stub, page } = await openStubPage(browser, t, {
      plugin_configs: () => files(values),
      set_plugin_config: (req, body) => {
        const change = JSON.parse(body);
        if (change.key === 'Zoom' && Number(change.value.replace(',', '.')) > 4) return { error: 'Zoom: 9 is not from 0.5 to 4' };
        values[change.key.toLowerCase()] = change.value;
        return true;
      },
    });
    await page.getByRole('button', { name: 'Plugins' }).click();
    const dialog = page.getByRole('dialog', { name: 'Plugins' });
    await dialog.getByRole('button', { name: 'Settings of Better Camera v1.2.0' }).click();
    assert.equal(await dialog.getByRole('checkbox', { name: 'Enabled' }).isChecked(), true);
    const zoom = dialog.getByRole('spinbutton', { name: 'Zoom' });
    assert.deepEqual([await zoom.inputValue(), await zoom.getAttribute('min'), await zoom.getAttribute('max')], ['2', '0.5', '4']);
    assert.equal(await dialog.getByRole('combobox', { name: 'Mode' }).inputValue(), 'Free');
    assert.equal(await dialog.getByRole('textbox', { name: 'Title' }).inputValue(), 'Hi');
    await screenshot(page, 'plugin-settings');
    const facts = await texts(page, '.plugin-setting--facts');
    assert.deepEqual(facts.slice(0, 3), ['Default: true', 'Default: 1 · From 0.5 to 4', 'Default: Free']);

    await dialog.getByRole('checkbox', { name: 'Enabled' }).uncheck();
    await waitFor(() => values.enabled === 'false', 'the checkbox written');
    await zoom.fill('9');
    await zoom.press('Enter');
    await dialog.getByRole('alert').waitFor();
    assert.equal(await dialog.getByRole('alert').innerText(), 'Zoom: 9 is not from 0.5 to 4');
    await zoom.fill('3');
    await zoom.press('Tab');
    await waitFor(() => values.zoom === '3', 'the number written');
    await dialog.getByRole('combobox', { name: 'Mode' }).selectOption('Fixed');
    await waitFor(() => values.mode === 'Fixed', 'the list written');
    await dialog.getByRole('button', { name: 'Reset Mode to its default' }).click();
    await waitFor(() => values.mode === 'Free', 'the default written');
    await waitFor(async () => dialog.getByRole('button', { name: 'Reset Mode to its default' }).isDisabled(), 'reset done');
    assert.equal(await dialog.getByRole('button', { name: 'Reset Title to its default' }).isDisabled(), true, 'no default');

    const sent = requestsTo(stub, 'set_plugin_config').map((r) => JSON.parse(r.body));
    assert.deepEqual(sent.map((b) => [b.key, b.value]),
                     [['Enabled', 'false'], ['Zoom', '9'], ['Zoom', '3'], ['Mode', 'Fixed'], ['Mode', 'Free']]);
    assert.deepEqual(sent[0], { file: 'com.example.camera.cfg', section: 'General', key: 'Enabled', value: 'false', hash: 'h-2' });
    assert.equal(sent.at(-1).hash, 'h-3', 'each change carries the hash last read');

    await dialog.getByRole('button', { name: 'Back' }).click();
    await dialog.getByRole('button', { name: 'Settings of BepInEx' }).waitFor();
  });

  test('an error answer is shown', async (t) => {
    const { page } = await openStubPage(browser, t, { plugin_configs: { error: 'No game set up or selected' } });
    await page.getByRole('button', { name: 'Plugins' }).click();
    assert.equal(await page.getByRole('dialog').getByRole('alert').innerText(), 'No game set up or selected');
  });
});

describe('the log', () => {
  test('lines coloured by level, a filter, and read again while open', async (t) => {
    const lines = [
      { level: 'Info', source: 'BepInEx', text: 'Loading [Better Camera 1.2.0]' },
      { level: 'Error', source: 'Camera', text: 'NullReferenceException' },
      { level: null, source: null, text: '  at Camera.Awake ()' },
      { level: 'Warning', source: 'Speech', text: 'Slow start' },
    ];
    const { stub, page } = await openStubPage(browser, t, {
      mod_loader_log: () => ({ file: '/games/Desperados III/BepInEx/LogOutput.log', lines }),
    });
    await page.getByRole('button', { name: 'Log', exact: true }).click();
    const log = page.getByRole('log');
    await log.locator('.log-line').first().waitFor();
    assert.equal(requestsTo(stub, 'mod_loader_log')[0].query, '?lines=500');
    assert.deepEqual(await log.locator('.log-line').evaluateAll((nodes) => nodes.map((n) => n.className.split(' ')[1])),
                     ['log-info', 'log-error', 'log-error', 'log-warning']);
    const colours = await log.locator('.log-line').evaluateAll((nodes) => nodes.map((n) => getComputedStyle(n).color));
    assert.notEqual(colours[1], colours[0]);
    assert.notEqual(colours[3], colours[0]);

    await screenshot(page, 'log');
    await page.getByRole('radio', { name: 'Errors and warnings' }).check();
    assert.deepEqual(await texts(page, '.log-line'), ['[Error : Camera] NullReferenceException',
                                                      'at Camera.Awake ()', '[Warning: Speech] Slow start']);
    lines.push({ level: 'Fatal', source: 'Unity', text: 'Crash' });
    await waitFor(async () => (await page.locator('.log-line').count()) === 4, 'the new line', 5000);
    await page.getByRole('radio', { name: 'Everything' }).check();
    assert.equal(await page.locator('.log-line').count(), 5);
    await page.keyboard.press('Escape');
    await page.locator('.dialog-content').waitFor({ state: 'detached' });
    await page.waitForTimeout(300); // a read already on its way
    const reads = requestsTo(stub, 'mod_loader_log').length;
    await page.waitForTimeout(2500);
    assert.equal(requestsTo(stub, 'mod_loader_log').length, reads, 'not read once closed');
  });
});

describe('a missing game folder', () => {
  test('is named, with the way to fix it', async (t) => {
    const view = stateView();
    view.games.Desperados3.install_path_exists = false;
    const { page } = await openStubPage(browser, t, { state: view });
    const alert = page.locator('.missing-folder-notice');
    await alert.waitFor();
    assert.equal(await alert.getAttribute('role'), 'alert');
    assert.match(await alert.innerText(), /The game folder \/games\/Desperados III is missing.*Manage Games/s);
    await page.locator('.mod-list').waitFor();
    await screenshot(page, 'missing-folder');
  });

  test('says why when the server knows', async (t) => {
    const view = stateView();
    view.games.Desperados3.install_path_exists = false;
    view.games.Desperados3.install_path_missing_reason =
      'the folder no longer holds the game; is its drive mounted?';
    const { page } = await openStubPage(browser, t, { state: view });
    const alert = page.locator('.missing-folder-notice');
    await alert.waitFor();
    assert.equal((await alert.innerText()).replace(/\s+/g, ' ').trim(),
      'The game folder /games/Desperados III is missing (the folder no longer holds the game; ' +
      'is its drive mounted?). Use Manage Games to choose where the game is now. Manage Games');
  });
});

describe('the log before BepInEx wrote one', () => {
  test('says so', async (t) => {
    const { page } = await openStubPage(browser, t, { mod_loader_log: { file: null, lines: [] } });
    await page.getByRole('button', { name: 'Log', exact: true }).click();
    await page.getByText('BepInEx has not written a log yet: start the game once with the mod loader enabled.').waitFor();
  });
});

describe('troubleshooting info', () => {
  test('goes to the clipboard', async (t) => {
    const text = 'vorlen 0.1.0 on linux\nGame: Steam, ~/.steam/steam/steamapps/common/Desperados III\n';
    const { stub, page } = await openStubPage(browser, t, { troubleshooting: new RawAnswer(text) });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: stub.url });
    await page.getByRole('button', { name: 'Copy troubleshooting info' }).click();
    await page.getByText('Copied the troubleshooting info').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), text);
  });
});

describe('the stored mod list', () => {
  test('says from when it is while the repository cannot be reached, and fills in when it can', async (t) => {
    const fetched = Date.UTC(2026, 11, 18, 9, 15);
    let answer = { ...metadataView({ mods: [mod('Speech')] }), fetched, fresh: false };
    const { page } = await openStubPage(browser, t, { metadata: () => answer }, { clock: true });
    const notice = page.locator('.menubar--stale');
    await notice.waitFor();
    const date = await page.evaluate((ms) => new Date(ms).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }),
                                     fetched);
    assert.equal(await notice.innerText(), `Showing the mod list from ${date}; the repository cannot be reached`);
    answer = { ...metadataView({ mods: [mod('Speech'), mod('Tools')] }), fetched: fetched + 1, fresh: true };
    await page.clock.runFor(5_500);
    await notice.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Install Tools' }).waitFor();
  });
});

describe('made for another vorlen', () => {
  test('an entry says which vorlen the mod asks for when this one does not meet it', async (t) => {
    const { page } = await openStubPage(browser, t, {
      metadata: metadataView({ mods: [mod('New', { vorlen_version: '>=0.3' }), mod('Old', { vorlen_version: '^0.1' })] }),
    });
    await page.getByRole('button', { name: 'Install New' }).waitFor();
    assert.deepEqual(await texts(page, '.mod-made-for'), ['Made for vorlen >=0.3']);
    assert.equal(await page.locator('.mod', { hasText: 'Old' }).locator('.mod-made-for').count(), 0);
  });

  test('the program\'s own judgement wins where it gives one', async (t) => {
    const { page } = await openStubPage(browser, t, {
      metadata: metadataView({ mods: [mod('Odd', { vorlen_version: '>=0.1', vorlen_version_met: false }),
                                      mod('Fine', { vorlen_version: '>=9', vorlen_version_met: true })] }),
    });
    await page.getByRole('button', { name: 'Install Odd' }).waitFor();
    assert.deepEqual(await texts(page, '.mod-made-for'), ['Made for vorlen >=0.1']);
  });
});
