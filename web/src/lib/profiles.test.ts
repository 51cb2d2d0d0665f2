import { describe, expect, it } from 'vitest';
import { changelogs, nameProblem } from './profiles';
import type { InstalledMod } from './types';

describe('nameProblem', () => {
  it('takes what the program takes and names what it refuses', () => {
    const cases: [string, boolean][] = [
      ['Default', true], ['x'.repeat(64), true], ['Ünïcode 🎮'.padEnd(10, '!'), true],
      ['', false], ['x'.repeat(65), false], ['a/b', false], ['a\\b', false], ['tab\there', false],
      ['\u0085next line', false],
    ];
    for (const [name, ok] of cases) expect(nameProblem(name) === null, name).toBe(ok);
  });
});

describe('changelogs', () => {
  it('lists only updates that carry a changelog, in their order', () => {
    const entry = (id: string, changelog?: string | null) =>
      ({ m: { id, name: id + ' mod', version: '1.3.0', changelog } }) as unknown as InstalledMod;
    expect(changelogs([entry('a', 'Fixed <b>x</b>'), entry('b'), entry('c', '  '), entry('d', 'New')])).toEqual([
      { name: 'a mod', version: '1.3.0', text: 'Fixed <b>x</b>' },
      { name: 'd mod', version: '1.3.0', text: 'New' },
    ]);
  });
});
