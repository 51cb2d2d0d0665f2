import { describe, expect, it } from 'vitest';
import { hasUpdate, linkLines, toggledExpansion, updateTooltip, versionText } from './mod_entry';
import { installed, mod } from './test_records';

describe('update detection', () => {
  it.each([
    { record: '1.1.0', kept: '1.0.0', update: true, version: 'v1.0.0', tooltip: 'Update to v1.1.0' },
    { record: '0.9.0', kept: '1.0.0', update: true, version: 'v1.0.0', tooltip: 'Update to v0.9.0' },
    { record: '1.0.0', kept: '1.0.0', update: false, version: 'v1.0.0', tooltip: 'Latest version installed' },
  ])('record $record installed $kept', ({ record, kept, update, version, tooltip }) => {
    const row = { kind: 'installed', installed: installed(mod('A', { version: record }), kept) } as const;
    expect(hasUpdate(row)).toBe(update);
    expect(versionText(row)).toBe(version);
    expect(updateTooltip(row)).toBe(tooltip);
  });

  it('never offers an update for a mod that is not installed', () => {
    const row = { kind: 'available', mod: mod('A', { version: '2.0.0' }) } as const;
    expect(hasUpdate(row)).toBe(false);
    expect(versionText(row)).toBe('v2.0.0');
  });
});

describe('linkLines', () => {
  it.each([
    { source: 'https://x', homepage: 'https://x', lines: ['Source/Homepage: https://x'] },
    { source: 'https://s', homepage: 'https://h', lines: ['Source: https://s', 'Homepage: https://h'] },
    { source: null, homepage: 'https://h', lines: ['Homepage: https://h'] },
    { source: 'https://s', homepage: '', lines: ['Source: https://s'] },
    { source: '', homepage: '', lines: [] },
    { source: null, homepage: null, lines: [] },
  ])('source $source, homepage $homepage', ({ source, homepage, lines }) => {
    expect(linkLines(mod('A', { source, homepage })).map((line) => line.label + line.url)).toEqual(lines);
  });
});

describe('toggledExpansion', () => {
  it('opens one entry, moves to another and closes on a second click', () => {
    expect(toggledExpansion(null, 'A')).toBe('A');
    expect(toggledExpansion('A', 'B')).toBe('B');
    expect(toggledExpansion('B', 'B')).toBeNull();
  });
});
