// The sidebar's Proton line and "Set in Steam" (Linux), against the stub server.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { ActionOutcome, openStubPage } from './stub_server.mjs';
import { launchBrowser, waitFor } from './support.mjs';

let browser;
before(async () => (browser = await launchBrowser()));
after(() => browser?.close());

const view = (members) => ({
  supported: true, proton: true, proton_text: 'Proton (proton_8, prefix made by 8.0-105)', override: false,
  launch_options: '-windowed', local_config: '/home/deck/.steam/steam/userdata/1/config/localconfig.vdf',
  steam_running: false, problem: null, ...members,
});

test('Set in Steam sets the option, then the sidebar says it is in place', async (t) => {
  let set = false;
  const { page, stub } = await openStubPage(browser, t, {
    launch_option: () => view({ override: set }),
    set_launch_option: () => { set = true; return new ActionOutcome('done'); },
  });
  const sidebar = page.locator('.sidebar');
  await sidebar.getByText('The game runs under Proton (proton_8, prefix made by 8.0-105).').waitFor();
  await sidebar.getByRole('button', { name: 'Set in Steam' }).click();
  await sidebar.getByText('Its Steam launch options hold WINEDLLOVERRIDES="winhttp=n,b" %command%').waitFor();
  assert.equal(stub.requests.filter((r) => r.method === 'POST' && r.path === '/api/set_launch_option').length, 1);
  assert.equal(await sidebar.getByRole('button', { name: 'Set in Steam' }).count(), 0);
  await waitFor(async () => (await page.locator('.action-notice').innerText()) === "Set Steam's launch option",
                'the notice');
});

test('while Steam runs the button is off and the sidebar says why; native games get no button', async (t) => {
  const { page } = await openStubPage(browser, t, { launch_option: view({ steam_running: true }) });
  const sidebar = page.locator('.sidebar');
  await sidebar.getByText(/Steam is running: close it/).waitFor();
  assert.equal(await sidebar.getByRole('button', { name: 'Set in Steam' }).isDisabled(), true);
  assert.equal(await sidebar.getByRole('button', { name: 'Copy the launch option' }).isEnabled(), true);

  const native = await openStubPage(browser, t, {
    launch_option: view({ proton: false, proton_text: 'native (not under Proton)' }),
  });
  await native.page.locator('.sidebar').getByText('The game runs natively (not under Proton).').waitFor();
  assert.equal(await native.page.getByRole('button', { name: 'Set in Steam' }).count(), 0);
});
