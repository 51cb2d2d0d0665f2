// Requests to the local API and the reading of their answers.
import { endpoints } from './endpoints';

let onGone: () => void = () => {};
let onUnauthorized: () => void = () => {};

/**
 * Called when a request fails on the network: on 127.0.0.1 that means the program has ended
 * (or was never there), so the page can say so instead of doing nothing.
 */
export function whenProgramGone(listener: () => void): void {
  onGone = listener;
}

/**
 * Called when the program refuses a request for want of its secret: the page was signed in by an
 * earlier run (each run has a secret of its own, carried by a cookie the browser sends itself).
 */
export function whenSignedOut(listener: () => void): void {
  onUnauthorized = listener;
}

function send(path: string, init?: RequestInit): Promise<Response> {
  return fetch(path, init).then((response) => {
    if (response.status === 401) {
      onUnauthorized();
      throw new Error('Unauthorized');
    }
    return response;
  }, (failure) => {
    onGone();
    throw failure;
  });
}

function postInit(body: unknown): RequestInit {
  return body === undefined ? { method: 'POST' } : {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  };
}

/** GETs an API path, or POSTs `body` as JSON; rejects on a network failure or a non-JSON answer. */
export function requestJson(path: string, body?: unknown): Promise<unknown> {
  return send(path, body === undefined ? undefined : postInit(body)).then((response) => response.json());
}

/** POSTs to an API path, with `body` as JSON when given, and reads the answer as JSON. */
export function postJson(path: string, body?: unknown): Promise<unknown> {
  return send(path, postInit(body)).then((response) => response.json());
}

/** What the program says an action did (its X-Vorlen-Outcome header); null when it says nothing. */
export type Outcome = 'done' | 'refused' | 'cancelled';

export function outcomeOf(header: string | null): Outcome | null {
  return header === 'done' || header === 'refused' || header === 'cancelled' ? header : null;
}

/** Sends an action request; resolves once any answer has arrived, with the outcome it reports. */
export function requestAction(path: string, post?: { body?: unknown }): Promise<Outcome | null> {
  return send(path, post === undefined ? undefined : postInit(post.body))
    .then((response) => outcomeOf(response.headers.get('X-Vorlen-Outcome')));
}

/** GETs a plain-text answer. */
export function requestText(path: string): Promise<string> {
  return send(path).then((response) => response.text());
}

/** A view's answer: the value, the server's null, or its failure message. */
export type Answer<T> =
  | { kind: 'value'; value: T }
  | { kind: 'null' }
  | { kind: 'error'; message: string };

export function readAnswer<T>(answer: unknown): Answer<T> {
  if (answer === null) return { kind: 'null' };
  const error = errorOf(answer);
  if (error !== undefined) return { kind: 'error', message: error };
  return { kind: 'value', value: answer as T };
}

/** Requests a view (see requestJson) and reads its answer as a `T`. */
export function requestView<T>(path: string, body?: unknown): Promise<Answer<T>> {
  return requestJson(path, body).then((answer) => readAnswer<T>(answer));
}

/** The `error` member of a failure answer, or undefined for any other answer. */
export function errorOf(answer: unknown): string | undefined {
  if (typeof answer !== 'object' || answer === null || !('error' in answer)) return undefined;
  const error = (answer as { error: unknown }).error;
  return typeof error === 'string' ? error : JSON.stringify(error);
}

export function exceptionText(exception: unknown): string {
  return 'Error: ' + (exception instanceof Error ? exception.message : String(exception));
}

/**
 * Starts a request. A request that cannot even be started is the dialog's business (its error
 * line); one that fails later, on the network or with an answer that is not JSON, changes nothing.
 */
export function startRequest(start: () => Promise<unknown>, onAnswer: (answer: unknown) => void,
                             onThrow: (message: string) => void): void {
  let pending: Promise<unknown>;
  try {
    pending = start();
  } catch (exception) {
    onThrow(exceptionText(exception));
    return;
  }
  pending.then(onAnswer, () => {});
}

export type SaveResult =
  | { kind: 'saved' }
  | { kind: 'error'; message: string }
  | { kind: 'ignored' };

/**
 * Reads the answer of a dialog's save request. `emptyAnswer` says what a null (for 'error':
 * any false value) answer means: the add-game and settings dialogs report it, the manage-games
 * dialog ignores a null.
 */
export function readSaveAnswer(answer: unknown, emptyAnswer: 'error' | 'ignored'): SaveResult {
  if (emptyAnswer === 'error' && !answer) return { kind: 'error', message: 'Empty response' };
  if (emptyAnswer === 'ignored' && answer === null) return { kind: 'ignored' };
  const error = errorOf(answer);
  if (error !== undefined) return { kind: 'error', message: error };
  if (answer === true) return { kind: 'saved' };
  return { kind: 'error', message: 'Unexpected response:\n' + JSON.stringify(answer) };
}

export type BrowseResult =
  | { kind: 'path'; path: string }
  | { kind: 'error'; message: string }
  | { kind: 'unchanged' };

/** Reads the answer of the folder chooser: null means the user cancelled it. */
export function readBrowseAnswer(answer: unknown): BrowseResult {
  const error = errorOf(answer);
  if (error !== undefined) return { kind: 'error', message: error };
  if (typeof answer === 'string') return { kind: 'path', path: answer };
  return { kind: 'unchanged' };
}

/**
 * Opens the folder chooser at `path`: a chosen folder goes to `onPath`, a failure (a request that
 * cannot start included) to `onError` as the dialog's error line, and a cancel changes nothing.
 */
export function browseFolder(path: string, onPath: (path: string) => void,
                             onError: (message: string) => void): void {
  startRequest(() => requestJson(endpoints.browseDirectory(path)), (answer) => {
    const result = readBrowseAnswer(answer);
    if (result.kind === 'path') onPath(result.path);
    if (result.kind === 'error') onError(result.message);
  }, onError);
}

/**
 * Sends a dialog's save request and reads the answer as readSaveAnswer does: `onSaved` once it
 * is saved, `onError` with the error line otherwise; an ignored answer changes nothing.
 */
export function submitSave(start: () => Promise<unknown>, emptyAnswer: 'error' | 'ignored',
                           onSaved: () => void, onError: (message: string) => void): void {
  startRequest(start, (answer) => {
    const result = readSaveAnswer(answer, emptyAnswer);
    if (result.kind === 'saved') onSaved();
    if (result.kind === 'error') onError(result.message);
  }, onError);
}
