import { describe, expect, it } from 'vitest';
import { errorOf, readAnswer, readBrowseAnswer, readSaveAnswer, startRequest } from './api';
import { endpoints } from './endpoints';

describe('readSaveAnswer', () => {
  const saved = { kind: 'saved' };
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
    expect(readSaveAnswer(answer, 'error')).toEqual(reported);
    expect(readSaveAnswer(answer, 'ignored')).toEqual(ignoring);
  });
});

describe('readBrowseAnswer', () => {
  it('takes a path, reports an error and leaves the field on a cancel', () => {
    expect(readBrowseAnswer('/home/me/Games')).toEqual({ kind: 'path', path: '/home/me/Games' });
    expect(readBrowseAnswer({ error: 'boom' })).toEqual({ kind: 'error', message: 'boom' });
    expect(readBrowseAnswer(null)).toEqual({ kind: 'unchanged' });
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

describe('a refused secret', () => {
  it('tells the page it was signed in by an earlier run, and nothing else', async () => {
    const { requestJson, whenProgramGone, whenSignedOut } = await import('./api');
    const heard: string[] = [];
    whenSignedOut(() => heard.push('signed out'));
    whenProgramGone(() => heard.push('gone'));
    const answers = [new Response('{"error":"Unauthorized"}', { status: 401 }), new Response('{"v":1}')];
    const original = globalThis.fetch;
    globalThis.fetch = (() => Promise.resolve(answers.shift()!)) as typeof fetch;
    try {
      await expect(requestJson('/api/state')).rejects.toThrow('Unauthorized');
      await expect(requestJson('/api/state')).resolves.toEqual({ v: 1 });
    } finally {
      globalThis.fetch = original;
    }
    expect(heard).toEqual(['signed out']);
  });
});
