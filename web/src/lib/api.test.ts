import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  errorOf, readAnswer, readBrowseAnswer, readCallAnswer, requestAction, requestCall, requestView, startRequest,
  whenProgramGone,
} from './api';
import { endpoints } from './endpoints';

describe('readCallAnswer', () => {
  const saved = { kind: 'done' };
  const error = (message: string) => ({ kind: 'error', message });
  it.each([
    { answer: true, reported: saved, ignoring: saved },
    { answer: { error: 'Path is invalid or doesn\'t exist' },
      reported: error('Path is invalid or doesn\'t exist'), ignoring: error('Path is invalid or doesn\'t exist') },
    { answer: null, reported: error('Empty response'), ignoring: { kind: 'ignored' } },
    { answer: false, reported: error('Empty response'), ignoring: error('Unexpected response:\nfalse') },
    { answer: 0, reported: error('Empty response'), ignoring: error('Unexpected response:\n0') },
    { answer: '', reported: error('Empty response'), ignoring: error('Unexpected response:\n""') },
    { answer: { ok: 1, b: [true] }, reported: error('Unexpected response:\n{"ok":1,"b":[true]}'),
      ignoring: error('Unexpected response:\n{"ok":1,"b":[true]}') },
    { answer: 'yes', reported: error('Unexpected response:\n"yes"'), ignoring: error('Unexpected response:\n"yes"') },
  ])('$answer', ({ answer, reported, ignoring }) => {
    expect(readCallAnswer(answer, 'error')).toEqual(reported);
    expect(readCallAnswer(answer, 'ignored')).toEqual(ignoring);
  });
});

describe('readBrowseAnswer', () => {
  it('takes a path, reports an error and leaves the field on a cancel', () => {
    expect(readBrowseAnswer(readAnswer('/home/me/Games'))).toEqual({ kind: 'path', path: '/home/me/Games' });
    expect(readBrowseAnswer(readAnswer({ error: 'boom' }))).toEqual({ kind: 'error', message: 'boom' });
    expect(readBrowseAnswer(readAnswer(null))).toEqual({ kind: 'unchanged' });
  });

  it('encodes the default path as one query component', () => {
    expect(endpoints.browseDirectory('D:\\Games & Co/#1?')).toBe('/api/browse_directory?path=D%3A%5CGames%20%26%20Co%2F%231%3F');
  });
});

describe('readAnswer', () => {
  it('tells a value from the server\'s null and its failure message', () => {
    expect(readAnswer({ version: '1' })).toEqual({ kind: 'value', value: { version: '1' } });
    expect(readAnswer(false)).toEqual({ kind: 'value', value: false });
    expect(readAnswer(null)).toEqual({ kind: 'null' });
    expect(readAnswer({ error: 'No game' })).toEqual({ kind: 'error', message: 'No game' });
  });
});

describe('errorOf', () => {
  it('finds the error member of failure answers only', () => {
    expect(errorOf({ error: 'x' })).toBe('x');
    expect(errorOf(['error'])).toBeUndefined();
    expect(errorOf('error')).toBeUndefined();
    expect(errorOf(null)).toBeUndefined();
  });
});

describe('startRequest', () => {
  it('reports a request that throws at once and drops a later failure', async () => {
    const thrown: string[] = [];
    startRequest(() => { throw new TypeError('bad header'); }, () => {}, (m) => thrown.push(m));
    expect(thrown).toEqual(['Error: bad header']);

    const answers: unknown[] = [];
    startRequest(() => Promise.reject(new Error('offline')), (a) => answers.push(a), (m) => thrown.push(m));
    startRequest(() => Promise.resolve(true), (a) => answers.push(a), (m) => thrown.push(m));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(answers).toEqual([true]);
    expect(thrown).toEqual(['Error: bad header']);
  });
});

describe('the request of each kind of endpoint', () => {
  afterEach(() => vi.unstubAllGlobals());

  /** Answers every request with `response` and records what was sent. */
  function answering(response: () => Response) {
    const sent: { path: string; method: string; type: string | null; body: string | null }[] = [];
    vi.stubGlobal('fetch', async (path: string, init?: RequestInit) => {
      const headers = new Headers(init?.headers);
      sent.push({ path, method: init?.method ?? 'GET', type: headers.get('Content-Type'),
                  body: (init?.body as string | undefined) ?? null });
      return response();
    });
    return sent;
  }
  const json = (value: unknown) => () => new Response(JSON.stringify(value), { headers: { 'Content-Type': 'application/json' } });
  const empty = (outcome?: string) => () =>
    new Response(null, { status: 204, headers: outcome === undefined ? {} : { 'X-Vorlen-Outcome': outcome } });

  it('sends a GET, a POST without a body, or a POST with a JSON body', async () => {
    const sent = answering(json(true));
    await requestView('/api/state');
    await requestView('/api/refresh_metadata', {});
    await requestAction('/api/toggle_mod_enabled', { body: 'Camera' });
    await requestAction('/api/open/game');
    await requestCall('/api/set_config', { dark_mode: 'dark' });
    expect(sent).toEqual([
      { path: '/api/state', method: 'GET', type: null, body: null },
      { path: '/api/refresh_metadata', method: 'POST', type: null, body: null },
      { path: '/api/toggle_mod_enabled', method: 'POST', type: 'application/json', body: '"Camera"' },
      { path: '/api/open/game', method: 'GET', type: null, body: null },
      { path: '/api/set_config', method: 'POST', type: 'application/json', body: '{"dark_mode":"dark"}' },
    ]);
  });

  it.each([
    { answer: empty('done'), outcome: 'done' },
    { answer: empty('refused'), outcome: 'refused' },
    { answer: empty('cancelled'), outcome: 'cancelled' },
    { answer: empty('maybe'), outcome: null },
    { answer: empty(), outcome: null },
  ])('an action reads its outcome header: $outcome', async ({ answer, outcome }) => {
    answering(answer);
    expect(await requestAction('/api/launch_game', {})).toBe(outcome);
  });

  it('reads a view\'s and a call\'s JSON answer, and rejects one that is not JSON', async () => {
    answering(json({ error: 'No game' }));
    expect(await requestView('/api/state')).toEqual({ kind: 'error', message: 'No game' });
    expect(await requestCall('/api/add_game', '/games')).toEqual({ kind: 'error', message: 'No game' });
    answering(json(null));
    expect(await requestCall('/api/update_install_path', '/games', 'ignored')).toEqual({ kind: 'ignored' });
    expect(await requestCall('/api/add_game', '/games')).toEqual({ kind: 'error', message: 'Empty response' });
    answering(() => new Response('<h1>oops</h1>'));
    await expect(requestView('/api/state')).rejects.toThrow();
    await expect(requestCall('/api/add_game', '/games')).rejects.toThrow();
  });

  it('tells the page that the program is gone when a request fails on the network', async () => {
    let gone = 0;
    whenProgramGone(() => (gone += 1));
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')));
    await expect(requestAction('/api/shutdown')).rejects.toThrow();
    await expect(requestView('/api/state')).rejects.toThrow();
    expect(gone).toBe(2);
    answering(json('x'));
    await requestView('/api/state');
    expect(gone).toBe(2);
    whenProgramGone(() => {});
  });
});

describe('a refused secret', () => {
  it('tells the page it was signed in by an earlier run, and nothing else', async () => {
    const { requestView, whenProgramGone, whenSignedOut } = await import('./api');
    const heard: string[] = [];
    whenSignedOut(() => heard.push('signed out'));
    whenProgramGone(() => heard.push('gone'));
    const answers = [new Response('{"error":"Unauthorized"}', { status: 401 }), new Response('{"v":1}')];
    const original = globalThis.fetch;
    globalThis.fetch = (() => Promise.resolve(answers.shift()!)) as typeof fetch;
    try {
      await expect(requestView('/api/state')).rejects.toThrow('Unauthorized');
      await expect(requestView('/api/state')).resolves.toEqual({ kind: 'value', value: { v: 1 } });
    } finally {
      globalThis.fetch = original;
    }
    expect(heard).toEqual(['signed out']);
  });
});
