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

/** How a request goes: a GET without `post`, else a POST with `post.body` as JSON when given. */
export type Post = { body?: unknown };

function request(path: string, post?: Post): Promise<Response> {
  return send(path, post === undefined ? undefined : postInit(post.body));
}

// Three kinds of endpoint, each with its request and its answer:
// - a view answers JSON: a value, null, or {"error": message};
// - an action answers 204 with what it did in X-Vorlen-Outcome;
// - a call (a change the page asks for with a body) answers true or {"error": message}.
// Each rejects on a network failure, and a view or call on an answer that is not JSON.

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

/** Requests a view and reads its answer as a `T`. */
export function requestView<T>(path: string, post?: Post): Promise<Answer<T>> {
  return request(path, post).then((response) => response.json()).then((answer) => readAnswer<T>(answer));
}

/** What the program says an action did (its X-Vorlen-Outcome header); null when it says nothing. */
export type Outcome = 'done' | 'refused' | 'cancelled';

export function outcomeOf(header: string | null): Outcome | null {
  return header === 'done' || header === 'refused' || header === 'cancelled' ? header : null;
}

/** Sends an action request; resolves once any answer has arrived, with the outcome it reports. */
export function requestAction(path: string, post?: Post): Promise<Outcome | null> {
  return request(path, post).then((response) => outcomeOf(response.headers.get('X-Vorlen-Outcome')));
}

/** A call's answer: done, its failure message, or an empty answer that changes nothing. */
export type CallAnswer =
  | { kind: 'done' }
  | { kind: 'error'; message: string }
  | { kind: 'ignored' };

/**
 * Reads a call's answer. `emptyAnswer` says what a null (for 'error': any false value) answer
 * means: most calls report it, the game folder's change ignores a null.
 */
export function readCallAnswer(answer: unknown, emptyAnswer: 'error' | 'ignored' = 'error'): CallAnswer {
  if (emptyAnswer === 'error' && !answer) return { kind: 'error', message: 'Empty response' };
  if (emptyAnswer === 'ignored' && answer === null) return { kind: 'ignored' };
  const error = errorOf(answer);
  if (error !== undefined) return { kind: 'error', message: error };
  if (answer === true) return { kind: 'done' };
  return { kind: 'error', message: 'Unexpected response:\n' + JSON.stringify(answer) };
}

/** POSTs a call, with `body` as JSON when given, and reads its answer (see readCallAnswer). */
export function requestCall(path: string, body?: unknown, emptyAnswer: 'error' | 'ignored' = 'error'):
    Promise<CallAnswer> {
  return request(path, { body }).then((response) => response.json())
    .then((answer) => readCallAnswer(answer, emptyAnswer));
}

/** GETs a plain-text answer. */
export function requestText(path: string): Promise<string> {
  return send(path).then((response) => response.text());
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
export function startRequest<T>(start: () => Promise<T>, onAnswer: (answer: T) => void,
                                onThrow: (message: string) => void): void {
  let pending: Promise<T>;
  try {
    pending = start();
  } catch (exception) {
    onThrow(exceptionText(exception));
    return;
  }
  pending.then(onAnswer, () => {});
}

export type BrowseResult =
  | { kind: 'path'; path: string }
  | { kind: 'error'; message: string }
  | { kind: 'unchanged' };

/** Reads the folder chooser's view: null means the user cancelled it. */
export function readBrowseAnswer(answer: Answer<unknown>): BrowseResult {
  if (answer.kind === 'error') return { kind: 'error', message: answer.message };
  if (answer.kind === 'value' && typeof answer.value === 'string') return { kind: 'path', path: answer.value };
  return { kind: 'unchanged' };
}

/**
 * Opens the folder chooser at `path`: a chosen folder goes to `onPath`, a failure (a request that
 * cannot start included) to `onError` as the dialog's error line, and a cancel changes nothing.
 */
export function browseFolder(path: string, onPath: (path: string) => void,
                             onError: (message: string) => void): void {
  startRequest(() => requestView<unknown>(endpoints.browseDirectory(path)), (answer) => {
    const result = readBrowseAnswer(answer);
    if (result.kind === 'path') onPath(result.path);
    if (result.kind === 'error') onError(result.message);
  }, onError);
}

/**
 * Starts a dialog's save call (see requestCall): `onSaved` once it is done, `onError` with the
 * error line otherwise; an ignored answer changes nothing.
 */
export function submitCall(start: () => Promise<CallAnswer>, onSaved: () => void,
                           onError: (message: string) => void): void {
  startRequest(start, (result) => {
    if (result.kind === 'done') onSaved();
    if (result.kind === 'error') onError(result.message);
  }, onError);
}
