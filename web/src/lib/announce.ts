// What a screen reader hears of a changing text: not every tick of a progress bar.

export const announceGap = 5000;

/**
 * A gate for a live region: `next(text, final)` returns the text to announce now, or null to
 * stay quiet. A text is passed on when it is the first, when `final` (the phase or the action
 * ended), or when `gap` ms have passed since the last one passed; repeats never.
 */
export function announcer(gap = announceGap): (text: string, final?: boolean) => string | null {
  let last: string | null = null;
  let at = -Infinity;
  return (text, final = false) => {
    if (text === last) return null;
    const now = Date.now();
    if (!final && last !== null && now - at < gap) return null;
    last = text;
    at = now;
    return text;
  };
}
