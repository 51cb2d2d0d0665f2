import { describe, expect, it } from 'vitest';
import { buildModLists, visibleMods } from './mod_lists';
import { installed, metadata, mod, setupGame } from './test_records';

const names = (list: { name: string }[]) => list.map((entry) => entry.name);

describe('buildModLists', () => {
  it('splits the repository into recommended and available, leaving out installed mods', () => {
    const game = setupGame([installed(mod('Camera'))], ['Speech', 'Camera', 'Missing']);
    const lists = buildModLists(game, 'Desperados3',
      metadata([mod('Camera'), mod('Speech'), mod('Tools')], [mod('Saves')]))!;
    expect(names(lists.installed.map((entry) => entry.m))).toEqual(['Camera']);
    expect(names(lists.recommended)).toEqual(['Speech']);
    expect(names(lists.available)).toEqual(['Saves', 'Tools']);
  });

  it('takes the recommendations from the set-up game, not from the metadata', () => {
    const meta = metadata([mod('A'), mod('B')]);
    meta.games = { Desperados3: { id: 'Desperados3', name: 'D3', appid: null, recommended_mods: ['A'] } };
    const lists = buildModLists(setupGame([], ['B']), 'Desperados3', meta)!;
    expect(names(lists.recommended)).toEqual(['B']);
    expect(names(lists.available)).toEqual(['A']);
  });

  it('sorts every list by name with the locale-aware comparison', () => {
    const repo = ['zeta', 'Éclair', 'alpha', 'Beta'].map((name) => mod(name.toUpperCase(), { name }));
    const game = setupGame(['b', 'A', 'é'].map((name) => installed(mod('i' + name, { name }))));
    const lists = buildModLists(game, 'Desperados3', metadata(repo))!;
    expect(names(lists.available)).toEqual(['alpha', 'Beta', 'Éclair', 'zeta']);
    expect(names(lists.installed.map((entry) => entry.m))).toEqual(['A', 'b', 'é']);
  });

  it('lists a mod of the game file only for the game it belongs to', () => {
    const meta = metadata([], [mod('Saves')]);
    expect(buildModLists(setupGame(), 'Desperados3', meta)!.available).toHaveLength(1);
    expect(buildModLists(setupGame(), 'OtherGame', meta)!.available).toHaveLength(0);
  });

  it('lists a mod named by both files once, as the common record', () => {
    const meta = metadata([mod('Saves', { version: '1.0.0' })], [mod('Saves', { version: '2.0.0' })]);
    const lists = buildModLists(setupGame(), 'Desperados3', meta)!;
    expect(lists.available.map((m) => m.version)).toEqual(['1.0.0']);
  });

  it('keeps the previous lists without a selected game, and lists installed mods without metadata', () => {
    expect(buildModLists(undefined, null, metadata([mod('A')]))).toBeNull();
    const lists = buildModLists(setupGame([installed(mod('A'))]), 'Desperados3', null)!;
    expect(names(lists.installed.map((entry) => entry.m))).toEqual(['A']);
    expect(lists.recommended).toEqual([]);
    expect(lists.available).toEqual([]);
  });
});

describe('visibleMods', () => {
  it('hides dev mods unless they are asked for', () => {
    const mods = [mod('Tools', { dev_mod: true }), mod('Camera')];
    expect(names(visibleMods(mods, false))).toEqual(['Camera']);
    expect(names(visibleMods(mods, true))).toEqual(['Tools', 'Camera']);
  });
});
