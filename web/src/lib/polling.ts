// The page's repeated questions to the program. Each asks one question at a time: an answer
// held up (a program that answers only between actions) must not pile up requests behind it.
import type { Answer } from './api';
import type { Progress } from './types';

export const metadataInterval = 5000;
export const progressInterval = 500;

/**
 * Calls `ask` every `interval` ms, unless its last question is still unanswered or `paused()`
 * says so. Returns a function that stops it.
 */
export function pollEvery(interval: number, ask: () => Promise<unknown>,
                          { paused = () => false }: { paused?: () => boolean } = {}): () => void {
  let asking = false;
  const timer = setInterval(() => {
    if (asking || paused()) return;
    asking = true;
    ask().catch(() => {}).finally(() => (asking = false));
  }, interval);
  return () => clearInterval(timer);
}

/**
 * While the mod list is missing or a stored copy, the program may still be fetching it: asks for
 * the metadata every `interval` ms except while `busy()`. Metadata that has become fresh also
 * refreshed the installed mods' records (the update offers), so the state is asked for then too.
 */
export function watchStaleMetadata({ fetchMetadata, fresh, fetchState, busy, interval = metadataInterval }: {
  fetchMetadata: () => Promise<void>;
  /** Whether the metadata last taken is the repository's own, fetched this run. */
  fresh: () => boolean;
  fetchState: () => Promise<void>;
  busy: () => boolean;
  interval?: number;
}): () => void {
  return pollEvery(interval, () => fetchMetadata().then(() => (fresh() ? fetchState() : undefined)),
                   { paused: busy });
}

/**
 * The progress of the running action, asked for every `interval` ms between start() and stop().
 * One question at a time across actions too: a question still unanswered when an action ends
 * holds the next action's questions back until it is answered.
 */
export function progressPoller(ask: () => Promise<Answer<Progress>>, interval = progressInterval) {
  let asking = false;
  let listener: ((progress: Progress | null) => void) | null = null;
  let timer: ReturnType<typeof setInterval> | undefined;
  const tick = () => {
    if (asking) return;
    asking = true;
    ask().then((answer) => {
      // An answer that arrives once the action is over belongs to nothing.
      listener?.(answer.kind === 'value' && answer.value.action !== null ? answer.value : null);
    }, () => {}).finally(() => (asking = false));
  };
  return {
    /** Starts asking for an action; `onProgress` gets each answer, null when nothing is running. */
    start(onProgress: (progress: Progress | null) => void) {
      clearInterval(timer);
      listener = onProgress;
      timer = setInterval(tick, interval);
    },
    stop() {
      clearInterval(timer);
      listener = null;
    },
  };
}
