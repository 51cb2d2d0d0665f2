import { describe, expect, it } from 'vitest';
import {
  actionNotice, installMod, launchGame, missingFolderReason, progressText, removeMod, toggleModEnabled, toggleModLoaderEnabled,
  toggleModLoaderInstalled, updateAllNotice, updateMod, updatable,
} from './actions';
import { installed, mod, setupGame } from './test_records';

const camera = mod('BetterCamera', { name: 'Better Camera', version: '1.1.0' });

describe('actions tell from the new state whether they happened', () => {
  const before = setupGame([installed(camera, '1.0.0')]);
  const withoutCamera = setupGame();
  const updated = setupGame([installed(camera, '1.1.0')]);
  const disabledCamera = setupGame([{ ...installed(camera, '1.0.0'), enabled: false }]);
  const noLoader = { ...setupGame(), bep_in_ex: null };
  const loaderOff = { ...setupGame(), bep_in_ex: { version: '5.4.4', enabled: false, hash: null } };
  it.each([
    { action: installMod(camera), running: 'Installing Better Camera', yes: before, no: withoutCamera },
    { action: removeMod(camera), running: 'Uninstalling Better Camera', yes: withoutCamera, no: before },
    { action: updateMod(installed(camera, '1.0.0')), running: 'Updating Better Camera', yes: updated, no: before },
    { action: toggleModEnabled(installed(camera, '1.0.0')), running: 'Disabling Better Camera',
      yes: disabledCamera, no: before },
    { action: toggleModLoaderInstalled(noLoader), running: 'Installing the BepInEx Mod Loader',
      yes: before, no: noLoader },
    { action: toggleModLoaderInstalled(before), running: 'Uninstalling the BepInEx Mod Loader',
      yes: noLoader, no: before },
    { action: toggleModLoaderEnabled(before), running: 'Disabling the BepInEx Mod Loader', yes: loaderOff, no: before },
    { action: toggleModLoaderEnabled(loaderOff), running: 'Enabling the BepInEx Mod Loader', yes: before, no: loaderOff },
  ])('$running', ({ action, running, yes, no }) => {
    expect(action.running).toBe(running);
    expect(action.happened!(yes)).toBe(true);
    expect(action.happened!(no)).toBe(false);
    expect(action.happened!(undefined)).toBe(false);
  });

  it('says what was done in words', () => {
    expect(updateMod(installed(camera, '1.0.0')).done).toBe('Updated Better Camera to v1.1.0');
    expect(toggleModLoaderInstalled(before).notDone).toBe('The BepInEx Mod Loader was not uninstalled');
    expect(toggleModEnabled(installed(camera)).post).toEqual({ body: 'BetterCamera' });
  });
});

describe('update all', () => {
  it('lists the mods with another release and reports where it stopped', () => {
    const stale = installed(camera, '1.0.0');
    expect(updatable([stale, installed(mod('Other'))])).toEqual([stale]);
    expect(updateAllNotice(2, 2, null)).toBe('Updated 2 mods');
    expect(updateAllNotice(1, 3, stale)).toBe('Updated 1 of 3 mods; Better Camera was not updated, so the rest were left');
    expect(updateAllNotice(1, 3, 'cancelled')).toBe('Updated 1 of 3 mods; cancelled, so the rest were left');
  });
});

describe('progress text', () => {
  it.each([
    { phase: 'download', done: 1_234_567, total: 3_400_000, text: 'Downloading: 1.2 MB of 3.4 MB' },
    { phase: 'extract', done: 512, total: null, text: 'Extracting: 512 bytes' },
    { phase: null, done: 2_000, total: null, text: '2.0 KB' },
  ] as const)('$text', ({ phase, done, total, text }) => {
    expect(progressText(phase, done, total)).toBe(text);
  });
});

describe('the notice after an action follows the outcome the program reports', () => {
  const launch = launchGame(setupGame());
  const install = installMod(camera);
  it.each([
    { action: launch, outcome: 'done', happened: true, text: 'Asked to start Desperados III', failed: false },
    { action: launch, outcome: 'refused', happened: true, text: 'Desperados III was not started', failed: true },
    { action: install, outcome: 'done', happened: false, text: 'Better Camera was not installed', failed: true },
    { action: install, outcome: 'cancelled', happened: false, text: 'Better Camera was not installed: cancelled',
      failed: true },
    { action: install, outcome: null, happened: true, text: 'Installed Better Camera', failed: false },
  ] as const)('$text', ({ action, outcome, happened, text, failed }) => {
    expect(actionNotice(action, outcome, happened)).toEqual({ text, failed });
  });

  it('names a missing game folder as the reason actions cannot run', () => {
    expect(missingFolderReason({ ...setupGame(), install_path_exists: false }))
      .toBe('The game folder /games/d3 is missing: use Manage Games to choose where the game is now');
    expect(missingFolderReason({ ...setupGame(), install_path_exists: true })).toBeNull();
    expect(missingFolderReason(setupGame())).toBeNull();
    expect(missingFolderReason(undefined)).toBeNull();
  });
});
