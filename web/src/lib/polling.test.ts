import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Answer } from './api';
import { pollEvery, progressPoller, watchStaleMetadata } from './polling';
import type { Progress } from './types';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** A question whose answers the test gives by hand, in order. */
function heldQuestions<T>() {
  const pending: ((value: T) => void)[] = [];
  const ask = vi.fn(() => new Promise<T>((resolve) => pending.push(resolve)));
  const answer = (value: T) => pending.shift()!(value);
  return { ask, answer, pending };
}

describe('pollEvery', () => {
  it('asks once per interval, never while a question is open or while paused, and not after stop', async () => {
    const { ask, answer } = heldQuestions<void>();
    let paused = false;
    const stop = pollEvery(1000, ask, { paused: () => paused });
    await vi.advanceTimersByTimeAsync(999);
    expect(ask).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(ask).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(ask).toHaveBeenCalledTimes(1);
    answer();
    await vi.advanceTimersByTimeAsync(1000);
    expect(ask).toHaveBeenCalledTimes(2);
    answer();
    paused = true;
    await vi.advanceTimersByTimeAsync(5000);
    expect(ask).toHaveBeenCalledTimes(2);
    paused = false;
    await vi.advanceTimersByTimeAsync(1000);
    expect(ask).toHaveBeenCalledTimes(3);
    answer();
    stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(ask).toHaveBeenCalledTimes(3);
  });

  it('goes on after a question that failed', async () => {
    const ask = vi.fn(() => Promise.reject(new Error('offline')));
    const stop = pollEvery(1000, ask);
    await vi.advanceTimersByTimeAsync(3000);
    expect(ask).toHaveBeenCalledTimes(3);
    stop();
  });
});

describe('watchStaleMetadata', () => {
  it('asks for the state only once the metadata has become fresh, and waits out an action', async () => {
    let fresh = false;
    let busy = false;
    const asked: string[] = [];
    const stop = watchStaleMetadata({
      fetchMetadata: async () => void asked.push('metadata'),
      fetchState: async () => void asked.push('state'),
      fresh: () => fresh,
      busy: () => busy,
      interval: 5000,
    });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(asked).toEqual(['metadata', 'metadata']);
    busy = true;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(asked).toEqual(['metadata', 'metadata']);
    busy = false;
    fresh = true;
    await vi.advanceTimersByTimeAsync(5000);
    expect(asked).toEqual(['metadata', 'metadata', 'metadata', 'state']);
    stop();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(asked).toHaveLength(4);
  });

  it('holds the next question until the state has answered too', async () => {
    const state = heldQuestions<void>();
    const fetchMetadata = vi.fn(async () => {});
    const stop = watchStaleMetadata({
      fetchMetadata, fetchState: state.ask, fresh: () => true, busy: () => false, interval: 5000,
    });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(fetchMetadata).toHaveBeenCalledTimes(1);
    expect(state.ask).toHaveBeenCalledTimes(1);
    state.answer();
    await vi.advanceTimersByTimeAsync(5000);
    expect(fetchMetadata).toHaveBeenCalledTimes(2);
    stop();
  });
});

describe('progressPoller', () => {
  const running: Progress = { action: 'install', phase: 'download', done: 10, total: 100 };
  const idle: Progress = { action: null, phase: null, done: 0, total: null };

  it('shows each answer of the running action, nothing for an idle program or a failure answer', async () => {
    const { ask, answer } = heldQuestions<Answer<Progress>>();
    const poll = progressPoller(ask, 500);
    const shown: (Progress | null)[] = [];
    poll.start((progress) => shown.push(progress));
    for (const given of [{ kind: 'value', value: running }, { kind: 'value', value: idle },
                         { kind: 'error', message: 'No action' }, { kind: 'null' }] as Answer<Progress>[]) {
      await vi.advanceTimersByTimeAsync(500);
      answer(given);
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual([running, null, null, null]);
    poll.stop();
  });

  it('drops an answer that comes after the action, and asks nothing for the next until it came', async () => {
    const { ask, answer } = heldQuestions<Answer<Progress>>();
    const poll = progressPoller(ask, 500);
    const first: (Progress | null)[] = [];
    const second: (Progress | null)[] = [];
    poll.start((progress) => first.push(progress));
    await vi.advanceTimersByTimeAsync(500);
    poll.stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(ask).toHaveBeenCalledTimes(1);

    poll.start((progress) => second.push(progress));
    await vi.advanceTimersByTimeAsync(5000);
    expect(ask).toHaveBeenCalledTimes(1);
    answer({ kind: 'value', value: running });
    await vi.advanceTimersByTimeAsync(500);
    expect(ask).toHaveBeenCalledTimes(2);
    answer({ kind: 'value', value: { ...running, done: 50 } });
    await vi.advanceTimersByTimeAsync(0);
    poll.stop();
    // The answer held over from the first action went to the action running when it came.
    expect(first).toEqual([]);
    expect(second).toEqual([running, { ...running, done: 50 }]);
  });
});
