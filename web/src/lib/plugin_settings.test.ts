import { describe, expect, it } from 'vitest';
import { boundOf, flagsOf, inputKind, pluginTitle, withFlag } from './plugin_settings';
import type { PluginConfigEntry } from './types';

const entry = (members: Partial<PluginConfigEntry>): PluginConfigEntry => ({
  key: 'K', value: '', type: 'String', default: null, description: '', acceptable: null, range: null, ...members,
});

describe('inputKind', () => {
  it.each([
    { members: { type: 'Boolean', value: 'true' }, kind: 'checkbox' },
    { members: { type: 'LogLevel', value: 'Info', acceptable: ['Info', 'Debug'] }, kind: 'list' },
    { members: { type: 'LogLevel', value: 'Info, Debug', acceptable: ['Info', 'Debug'] }, kind: 'text' },
    { members: { type: 'LogLevel', value: 'All', acceptable: ['Info', 'All'], multiple: true }, kind: 'flags' },
    { members: { type: 'Single', value: '0.5', range: { from: '0', to: '1' } }, kind: 'number' },
    { members: { type: 'Int32', value: '3' }, kind: 'number' },
    { members: { type: 'KeyboardShortcut', value: 'F1' }, kind: 'text' },
    { members: { type: null, value: 'x' }, kind: 'text' },
  ])('$members.type $members.value', ({ members, kind }) => {
    expect(inputKind(entry(members))).toBe(kind);
  });
});

describe('boundOf and pluginTitle', () => {
  it('reads decimal commas and names a file without plugin line by its name', () => {
    expect(boundOf('0,5')).toBe(0.5);
    expect(boundOf(4)).toBe(4);
    expect(boundOf('x')).toBeUndefined();
    expect(pluginTitle({ file: 'BepInEx.cfg', plugin: null, version: null })).toBe('BepInEx');
    expect(pluginTitle({ file: 'cam.cfg', plugin: 'Better Camera', version: '1.2.0' })).toBe('Better Camera v1.2.0');
  });
});

describe('flags settings', () => {
  // As BepInEx.cfg lists LogLevels.
  const levels = ['None', 'Fatal', 'Error', 'Warning', 'Message', 'Info', 'Debug', 'All'];
  it.each([
    { value: 'Fatal, Error, Warning', option: 'Debug', on: true, named: ['Fatal', 'Error', 'Warning'],
      after: 'Fatal, Error, Warning, Debug' },
    { value: 'error,  WARNING', option: 'Fatal', on: true, named: ['Error', 'Warning'], after: 'Fatal, Error, Warning' },
    { value: 'Error, Warning', option: 'Error', on: false, named: ['Error', 'Warning'], after: 'Warning' },
    { value: 'Warning', option: 'Warning', on: false, named: ['Warning'], after: 'None' },
    { value: 'None', option: 'Info', on: true, named: ['None'], after: 'Info' },
    { value: 'Info, Debug', option: 'None', on: true, named: ['Info', 'Debug'], after: 'None' },
    { value: 'Info, Verbose', option: 'Debug', on: true, named: ['Info'], after: 'Info, Debug, Verbose' },
  ])('$value, $option $on', ({ value, option, on, named, after }) => {
    expect(flagsOf(value, levels)).toEqual(named);
    expect(withFlag(value, levels, option, on)).toBe(after);
  });
});
