// The gamepad on the page itself: polling the Gamepad API, and each press done on the controls
// (the decisions are in gamepad.ts).
import { focusables } from './focus';
import { OncePerPress, PressReader, focusTarget, keyActions, padState, type Control, type PadAction } from './gamepad';

// The kinds of a mod entry's controls, so that Up and Down keep to the same column.
const entryKinds = ['mod-enabled', 'mod-toggle', 'btn-update', 'btn-install'];

function openDialog(): HTMLElement | null {
  const dialogs = document.querySelectorAll<HTMLElement>('[role="dialog"]');
  return dialogs.length > 0 ? dialogs[dialogs.length - 1] : null;
}

function reachable(scope: HTMLElement): HTMLElement[] {
  return focusables(scope).filter((element) => element.closest('[inert]') === null && element.tabIndex >= 0);
}

function describe(elements: HTMLElement[]): Control[] {
  const rows = new Map<Element, number>();
  return elements.map((element) => {
    const entry = element.closest('li.mod');
    if (entry && !rows.has(entry)) rows.set(entry, rows.size);
    return {
      row: entry ? rows.get(entry)! : null,
      kind: entryKinds.find((kind) => element.classList.contains(kind)) ?? element.tagName,
    };
  });
}

function focusOn(element: HTMLElement | undefined): void {
  if (!element) return;
  element.focus();
  element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function firstIn(selector: string): HTMLElement | undefined {
  const region = document.querySelector<HTMLElement>(selector);
  return region ? reachable(region)[0] : undefined;
}

function activate(element: HTMLElement): void {
  if (element instanceof HTMLSelectElement) {
    // A select's list cannot be opened from script: A steps to its next choice.
    if (element.options.length === 0) return;
    element.selectedIndex = (element.selectedIndex + 1) % element.options.length;
    element.dispatchEvent(new Event('input', { bubbles: true }));
    element.dispatchEvent(new Event('change', { bubbles: true }));
    return;
  }
  element.click();
}

export function perform(action: PadAction): void {
  const dialog = openDialog();
  const scope = dialog ?? document.body;
  const controls = reachable(scope);
  const active = document.activeElement as HTMLElement | null;
  const current = active ? controls.indexOf(active) : -1;
  switch (action) {
    case 'up': case 'down': case 'left': case 'right': {
      const target = focusTarget(describe(controls), current, action);
      if (target !== null) focusOn(controls[target]);
      return;
    }
    case 'activate':
      if (current < 0) focusOn(controls[0]);
      else activate(controls[current]);
      return;
    case 'back':
      if (dialog) {
        // The dialog's own Escape: it closes, or goes back from an inner view.
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        return;
      }
      active?.closest('li.mod')?.querySelector<HTMLElement>('.mod-toggle[aria-expanded="true"]')?.click();
      return;
    case 'sidebar':
      if (!dialog) focusOn(firstIn('.sidebar'));
      return;
    case 'mods':
      if (!dialog) focusOn(document.querySelector<HTMLElement>('.mods .mod-toggle') ?? firstIn('.main'));
      return;
    case 'launch': {
      const launch = document.querySelector<HTMLButtonElement>('.launch-button');
      if (!dialog && launch && !launch.disabled && launch.closest('[inert]') === null) launch.click();
      return;
    }
  }
}

/**
 * Reads the gamepads while one is connected (every frame) and looks for one now and then
 * otherwise (not every browser announces a pad already connected). `onConnected` hears whether
 * any is. Returns the function that stops it all.
 */
export function startGamepad(onConnected: (connected: boolean) => void): () => void {
  const reader = new PressReader();
  const once = new OncePerPress();
  let frame = 0;
  let connected = false;

  function poll() {
    frame = 0;
    const pads = navigator.getGamepads?.() ?? [];
    let any = false;
    for (const pad of pads) {
      if (!pad || !pad.connected) continue;
      any = true;
      for (const action of reader.read(pad.index, padState(pad))) {
        if (once.take(action, 'pad', performance.now())) perform(action);
      }
    }
    if (any !== connected) {
      connected = any;
      onConnected(any);
    }
    if (any) frame = requestAnimationFrame(poll);
  }

  function look() {
    if (frame === 0) poll();
  }

  // A key the pad's press already did (or that comes before it) is not done twice.
  function keydown(event: KeyboardEvent) {
    const action = keyActions[event.key];
    if (!connected || !event.isTrusted || action === undefined) return;
    if (!once.take(action, 'key', performance.now())) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  }

  function disconnected(event: GamepadEvent) {
    reader.forget(event.gamepad.index);
    look();
  }

  window.addEventListener('gamepadconnected', look);
  window.addEventListener('gamepaddisconnected', disconnected);
  window.addEventListener('keydown', keydown, true);
  const timer = setInterval(look, 1000);
  look();
  return () => {
    clearInterval(timer);
    if (frame !== 0) cancelAnimationFrame(frame);
    window.removeEventListener('gamepadconnected', look);
    window.removeEventListener('gamepaddisconnected', disconnected);
    window.removeEventListener('keydown', keydown, true);
  };
}
