import { describe, expect, it } from 'vitest';
import { faulty, findingsLines, sizesText } from './trust';

describe('verify findings', () => {
  it.each([
    { found: { missing: [], changed: [] }, lines: ['All files are as they were installed.'] },
    { found: { missing: ['a.dll', 'b/c.bin'], changed: [] }, lines: ['Missing: a.dll, b/c.bin'] },
    { found: { missing: ['a.dll'], changed: ['d.txt'] }, lines: ['Missing: a.dll', 'Changed: d.txt'] },
  ])('$lines', ({ found, lines }) => {
    expect(findingsLines(found)).toEqual(lines);
  });

  it('lists only mods with faults, the mod loader first', () => {
    const clean = { missing: [], changed: [] };
    const broken = { missing: ['x'], changed: [] };
    expect(faulty({ Zed: broken, Alpha: broken, BepInEx: broken, Clean: clean })).toEqual(['BepInEx', 'Alpha', 'Zed']);
  });
});

describe('history sizes', () => {
  it.each([
    { entries: 0, bytes: 0, text: '0 changes of at most 20, 0.0 MB of 2048 MB kept' },
    { entries: 1, bytes: 3 * 2 ** 20, text: '1 change of at most 20, 3.0 MB of 2048 MB kept' },
    { entries: 4, bytes: 1536 * 2 ** 20, text: '4 changes of at most 20, 1536 MB of 2048 MB kept' },
  ])('$text', ({ entries, bytes, text }) => {
    expect(sizesText({ entries, bytes, max_entries: 20, max_bytes: 2 * 2 ** 30 })).toBe(text);
  });
});
