// The wait after Launch: BepInEx's log is asked whether it ran since, until it did or two minutes
// passed without it.
import type { ModLoaderStatus } from './types';

export type LaunchWatch =
  | { kind: 'waiting' }
  | { kind: 'ran'; plugins: number; errors: number }
  | { kind: 'silent' };

export const launchPollInterval = 2000;
export const launchWatchTime = 120_000;

/**
 * Asks `status` every `interval` ms (one question at a time) and tells `onChange` each new state:
 * 'waiting' at once, then 'ran' when the log says BepInEx ran since the launch, or 'silent' once
 * `limit` ms have passed without that, even while a question is still unanswered. Returns a
 * function that stops the watch.
 */
export function watchLaunch(status: () => Promise<ModLoaderStatus | null>, onChange: (watch: LaunchWatch) => void,
                            { interval = launchPollInterval, limit = launchWatchTime } = {}): () => void {
  const started = Date.now();
  let asking = false;
  let stopped = false;
  const stop = () => {
    stopped = true;
    clearInterval(timer);
  };
  const end = (watch: LaunchWatch) => {
    if (stopped) return;
    stop();
    onChange(watch);
  };
  const timer = setInterval(() => {
    if (Date.now() - started >= limit) {
      end({ kind: 'silent' });
      return;
    }
    if (asking) return;
    asking = true;
    status().catch(() => null).then((answer) => {
      asking = false;
      if (answer?.ran_since_launch === true) {
        end({ kind: 'ran', plugins: answer.plugins.length, errors: answer.errors });
      }
    });
  }, interval);
  onChange({ kind: 'waiting' });
  return stop;
}

function counted(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? '' : 's'}`;
}

/** "BepInEx ran: 4 plugins, 2 errors". */
export function ranText(plugins: number, errors: number): string {
  return `BepInEx ran: ${counted(plugins, 'plugin')}, ${counted(errors, 'error')}`;
}
