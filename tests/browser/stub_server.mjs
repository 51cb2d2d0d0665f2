// A stand-in for vorlen's HTTP server: serves the built page and answers the API from canned
// values, so the page can be checked in states the real program cannot be driven into on cue
// (held answers, malformed answers). The tests that count run against the real executable.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const files = {
  '/': ['index.html', 'text/html'],
  '/normalize.css': ['node_modules/normalize.css/normalize.css', 'text/css'],
  '/build/bundle.css': ['build/bundle.css', 'text/css'],
  '/build/bundle.js': ['build/bundle.js', 'application/javascript'],
  '/build/bundle.js.map': ['build/bundle.js.map', 'text/plain'],
  '/favicon.png': ['../assets/favicon.png', 'image/png'],
};

/**
 * Starts the stub on 127.0.0.1 and a free port. `answers` maps an API path (without "/api/")
 * to a JSON value, `undefined` for an empty 204 answer, or a function (request, body) giving
 * either. `hold(endpoint)` keeps the next answers to that endpoint back until `release()`.
 */
export async function startStub(answers) {
  const requests = [];
  const held = new Map();
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const url = new URL(req.url, 'http://stub');
      const body = Buffer.concat(chunks).toString();
      requests.push({ method: req.method, path: url.pathname, query: url.search, body });
      if (!url.pathname.startsWith('/api/')) return serveFile(url.pathname, res);
      const endpoint = url.pathname.slice(5);
      const answer = () => respond(res, endpoint, req, body, answers);
      const waiting = held.get(endpoint);
      if (waiting) waiting.push(answer);
      else answer();
    });
  });
  server.keepAliveTimeout = 500;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    answers,
    requests,
    hold(endpoint) {
      held.set(endpoint, []);
      return () => {
        const waiting = held.get(endpoint) ?? [];
        held.delete(endpoint);
        waiting.forEach((answer) => answer());
      };
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

function serveFile(pathname, res) {
  const file = files[pathname === '/index.html' ? '/' : pathname];
  if (!file) {
    res.writeHead(404, { 'Content-Type': 'text/html; charset=utf8' }).end('<h1>Not found</h1>');
    return;
  }
  res.writeHead(200, { 'Content-Type': file[1] }).end(fs.readFileSync(path.join(webDir, file[0])));
}

function respond(res, endpoint, req, body, answers) {
  let answer = answers[endpoint];
  if (typeof answer === 'function') answer = answer(req, body);
  if (answer === undefined) {
    res.writeHead(204).end();
    return;
  }
  if (answer instanceof ActionOutcome) {
    res.writeHead(204, { 'X-Vorlen-Outcome': answer.outcome }).end();
    return;
  }
  if (answer instanceof RawAnswer) {
    res.writeHead(200, { 'Content-Type': 'text/plain' }).end(answer.text);
    return;
  }
  res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(answer));
}

/** An action's empty answer with the outcome the program reports ('done', 'refused', 'cancelled'). */
export class ActionOutcome {
  constructor(outcome) {
    this.outcome = outcome;
  }
}

/** An answer sent as it is, not as JSON. */
export class RawAnswer {
  constructor(text) {
    this.text = text;
  }
}

/**
 * A page on a fresh stub with the default answers (one set-up game, empty metadata, the light
 * theme, a game folder without a log) overridden by `answers`; `hold` names endpoints whose first answers wait for the returned
 * releases. Both are closed when the test ends.
 */
export async function openStubPage(browser, t, answers, { hold = [], ...pageOptions } = {}) {
  const { config, gameFolderAnswers, metadataView, stateView } = await import('./stub_fixtures.mjs');
  const { openPage } = await import('./support.mjs');
  const stub = await startStub({
    state: stateView(), metadata: metadataView(), get_config: config(), ...gameFolderAnswers(), ...answers,
  });
  t.after(() => stub.close());
  const releases = hold.map((endpoint) => stub.hold(endpoint));
  const page = await openPage(browser, stub.url, pageOptions);
  t.after(() => page.context().close());
  return { stub, page, releases };
}
