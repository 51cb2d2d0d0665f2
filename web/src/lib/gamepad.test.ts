import { describe, expect, it } from 'vitest';
import { OncePerPress, PressReader, focusTarget, type Control, type PadState } from './gamepad';

function pad(pressed: number[] = [], axes: number[] = [0, 0]): PadState {
  const buttons = Array.from({ length: 17 }, (_, index) => pressed.includes(index));
  return { buttons, axes };
}

describe('presses', () => {
  it('acts once when a button goes down, not while it is held, and again after it is let go', () => {
    const reader = new PressReader();
    expect(reader.read(0, pad([0]))).toEqual(['activate']);
    expect(reader.read(0, pad([0]))).toEqual([]);
    expect(reader.read(0, pad([0, 13]))).toEqual(['down']);
    expect(reader.read(0, pad())).toEqual([]);
    expect(reader.read(0, pad([0]))).toEqual(['activate']);
    // Each pad is its own: a held A on one is a new press on the other.
    expect(reader.read(1, pad([0]))).toEqual(['activate']);
  });

  it('maps the standard buttons', () => {
    const table: [number, string][] = [[0, 'activate'], [1, 'back'], [4, 'sidebar'], [5, 'mods'], [9, 'launch'],
      [12, 'up'], [13, 'down'], [14, 'left'], [15, 'right']];
    for (const [button, action] of table) expect(new PressReader().read(0, pad([button]))).toEqual([action]);
    expect(new PressReader().read(0, pad([2, 3, 6, 7, 8]))).toEqual([]);
  });

  it('takes the stick past half way as one press until it comes back near the middle', () => {
    const reader = new PressReader();
    const moves = [[0, 0.4], [0, 0.6], [0, 0.9], [0, 0.4], [0, 0.6], [0, 0.2], [0, 0.7], [-0.8, 0], [0, -0.9]]
      .map((axes) => reader.read(0, pad([], axes)));
    expect(moves).toEqual([[], ['down'], [], [], [], [], ['down'], ['left'], ['up']]);
  });
});

describe('one press from two sources', () => {
  it('drops the second of a key and a button for the same press, in either order', () => {
    const once = new OncePerPress(150);
    expect(once.take('activate', 'pad', 1000)).toBe(true);
    expect(once.take('activate', 'key', 1040)).toBe(false);
    expect(once.take('down', 'key', 2000)).toBe(true);
    expect(once.take('down', 'pad', 2100)).toBe(false);
    // Later, or from the same source, it is another press.
    expect(once.take('down', 'pad', 2400)).toBe(true);
    expect(once.take('down', 'pad', 2410)).toBe(true);
    expect(once.take('up', 'key', 3000)).toBe(true);
    expect(once.take('up', 'pad', 3200)).toBe(true);
  });
});

describe('where the focus goes', () => {
  // The sidebar's two buttons, then two mod entries (switch, name, remove), then a last button.
  const controls: Control[] = [
    { row: null, kind: 'BUTTON' }, { row: null, kind: 'BUTTON' },
    { row: 0, kind: 'mod-enabled' }, { row: 0, kind: 'mod-toggle' }, { row: 0, kind: 'btn-install' },
    { row: 1, kind: 'mod-toggle' }, { row: 1, kind: 'btn-install' },
    { row: null, kind: 'BUTTON' },
  ];
  it.each([
    [-1, 'down', 0], [-1, 'up', 7],
    [0, 'right', 1], [1, 'left', 0], [0, 'left', null], [7, 'right', null],
    [1, 'down', 2],
    // Between entries the column is kept; a row without it gives its first control.
    [4, 'down', 6], [6, 'up', 4], [3, 'down', 5], [2, 'down', 5],
    // Past the first or last entry: reading order.
    [2, 'up', 1], [6, 'down', 7],
    [4, 'right', 5], [5, 'left', 4],
  ] as [number, 'up' | 'down' | 'left' | 'right', number | null][])('from %i %s goes to %s', (from, direction, to) => {
    expect(focusTarget(controls, from, direction)).toBe(to);
  });

  it('stays when there is nothing to focus', () => {
    expect(focusTarget([], -1, 'down')).toBeNull();
  });
});
