// Keyboard focus inside a dialog: what can take it, and Tab kept within the box.

const focusableSelector = [
  'a[href]', 'button:not(:disabled)', 'input:not(:disabled)', 'select:not(:disabled)',
  'textarea:not(:disabled)', '[tabindex]:not([tabindex="-1"])',
].join(',');

export function focusables(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(focusableSelector)]
    .filter((element) => element.getClientRects().length > 0);
}

/** Where focus goes when a dialog opens: its first field, else its default button, else anything. */
export function initialFocus(container: HTMLElement): HTMLElement {
  const field = container.querySelector<HTMLElement>(
    'input:not(:disabled):not([type="checkbox"]):not([type="radio"]), select:not(:disabled), textarea:not(:disabled)');
  return field ?? container.querySelector<HTMLElement>('button.submit:not(:disabled)')
    ?? focusables(container)[0] ?? container;
}

/** Moves focus round from the last control to the first (and back with Shift). */
export function trapTab(container: HTMLElement, event: KeyboardEvent): void {
  const all = focusables(container);
  if (all.length === 0) {
    event.preventDefault();
    container.focus();
    return;
  }
  const first = all[0];
  const last = all[all.length - 1];
  const active = document.activeElement;
  const inside = active instanceof HTMLElement && container.contains(active) && active !== container;
  if (event.shiftKey && (!inside || active === first)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (!inside || active === last)) {
    event.preventDefault();
    first.focus();
  }
}

function canTakeFocus(element: Element | null | undefined): element is HTMLElement {
  return element instanceof HTMLElement && element.isConnected && !(element as HTMLButtonElement).disabled;
}

/**
 * Focus back where it was before a dialog or an action took it. When that control is gone or
 * disabled now (Add Game once a game is set up, Install once the mod moved to Installed), the
 * nearest control that stands for the same thing takes it, so the keyboard never starts over.
 */
export function restoreFocus(element: Element | null): void {
  if (canTakeFocus(element)) {
    element.focus();
    return;
  }
  const modId = element instanceof HTMLElement ? element.closest<HTMLElement>('[data-mod-id]')?.dataset.modId : undefined;
  if (modId !== undefined) {
    const row = [...document.querySelectorAll<HTMLElement>('[data-mod-id]')].find((node) => node.dataset.modId === modId);
    const toggle = row?.querySelector('.mod-toggle');
    if (canTakeFocus(toggle)) {
      toggle.focus();
      return;
    }
  }
  const group = element instanceof HTMLElement ? element.parentElement : null;
  const sibling = group?.isConnected ? [...group.querySelectorAll('button')].find(canTakeFocus) : undefined;
  sibling?.focus();
}

/** Focuses the first control that matches one of `selectors`, tried in order; false when none can take it. */
export function focusFirst(selectors: string[]): boolean {
  for (const selector of selectors) {
    const found = [...document.querySelectorAll(selector)].find(
      (element) => canTakeFocus(element) && element.getClientRects().length > 0);
    if (canTakeFocus(found)) {
      found.focus();
      return true;
    }
  }
  return false;
}
