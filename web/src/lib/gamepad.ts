// A gamepad works the page (the Steam Deck's controls in Game Mode): presses read from the
// browser's Gamepad API in its standard mapping, each acted on once, and where the focus goes.

export type PadAction = 'up' | 'down' | 'left' | 'right' | 'activate' | 'back' | 'sidebar' | 'mods' | 'launch';

/** The standard mapping's buttons: A, B, the shoulder buttons, Start and the D-pad. */
const buttonActions: [number, PadAction][] = [
  [0, 'activate'], [1, 'back'], [4, 'sidebar'], [5, 'mods'], [9, 'launch'],
  [12, 'up'], [13, 'down'], [14, 'left'], [15, 'right'],
];

/** The keys Steam Input may send for the same presses. */
export const keyActions: Record<string, PadAction> = {
  ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right', Enter: 'activate', Escape: 'back',
};

export interface PadState {
  buttons: boolean[];
  axes: number[];
}

export function padState(pad: Gamepad): PadState {
  return { buttons: pad.buttons.map((button) => button.pressed || button.value > 0.5), axes: [...pad.axes] };
}

// The stick counts as pushed past 0.5 and as let go below 0.3, so a wobble near the edge is
// not a second press.
const stickPushed = 0.5;
const stickReleased = 0.3;

/** Turns successive states of each gamepad into the presses that began: one action per press. */
export class PressReader {
  private held = new Map<number, Set<PadAction>>();

  /** The actions whose button or stick direction went down since the last state of pad `index`. */
  read(index: number, state: PadState): PadAction[] {
    const before = this.held.get(index) ?? new Set<PadAction>();
    const now = new Set<PadAction>();
    for (const [button, action] of buttonActions) {
      if (state.buttons[button]) now.add(action);
    }
    const [x = 0, y = 0] = state.axes;
    const stick: [number, PadAction, PadAction][] = [[x, 'left', 'right'], [y, 'up', 'down']];
    for (const [value, negative, positive] of stick) {
      for (const [action, amount] of [[negative, -value], [positive, value]] as [PadAction, number][]) {
        if (amount > stickPushed || (amount > stickReleased && before.has(action))) now.add(action);
      }
    }
    this.held.set(index, now);
    return [...now].filter((action) => !before.has(action));
  }

  forget(index: number): void {
    this.held.delete(index);
  }
}

/**
 * Steam Input can send one press both as a key and as a gamepad button: whichever comes second
 * within `window` milliseconds of the first, from the other source, is dropped.
 */
export class OncePerPress {
  private last = new Map<PadAction, { source: 'pad' | 'key'; time: number }>();

  constructor(private readonly window = 150) {}

  /** Whether to act on `action` arriving from `source` at `time`. */
  take(action: PadAction, source: 'pad' | 'key', time: number): boolean {
    const seen = this.last.get(action);
    if (seen && seen.source !== source && time - seen.time < this.window) {
      this.last.delete(action);
      return false;
    }
    this.last.set(action, { source, time });
    return true;
  }
}

/** A control the focus can move to: the mod entry it belongs to (its row) and what kind it is. */
export interface Control {
  row: number | null;
  kind: string;
}

/**
 * Where the focus goes from `current` (an index into `controls`, which are in reading order; -1
 * for none): Up and Down go to the same kind of control in the mod entry above or below (its
 * first control when it has none of that kind), elsewhere and past the first or last entry to
 * the previous or next control; Left and Right always to the previous or next. Null: stay.
 */
export function focusTarget(controls: Control[], current: number, direction: PadAction): number | null {
  if (controls.length === 0) return null;
  if (current < 0) return direction === 'up' || direction === 'left' ? controls.length - 1 : 0;
  const forward = direction === 'down' || direction === 'right';
  const here = controls[current];
  if ((direction === 'up' || direction === 'down') && here.row !== null) {
    const row = here.row + (forward ? 1 : -1);
    const inRow = controls.map((control, index) => ({ control, index })).filter(({ control }) => control.row === row);
    if (inRow.length > 0) return (inRow.find(({ control }) => control.kind === here.kind) ?? inRow[0]).index;
  }
  const next = current + (forward ? 1 : -1);
  return next >= 0 && next < controls.length ? next : null;
}

/** The hint shown while a gamepad is connected. Observable text: keep word for word. */
export const gamepadHint = 'Gamepad: D-pad or stick moves, A presses, B closes or goes back, L1/R1 switch between sidebar and mods, Start launches';
