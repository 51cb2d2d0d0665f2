// Shared plumbing of the browser tests: Debian's chromium through playwright-core, the real
// vorlen executable with temporary known folders and headless dialogs, and the HTTPS metadata
// repository of the integration harness.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const harness = path.join(root, 'tests/integration/harness.py');
const winePy = path.join(root, 'tests/integration/wine.py');
// The Windows build runs under wine, in a prefix of its own per home (tests/integration/wine.py).
const windows = (process.env.VORLEN_EXE ?? '').toLowerCase().endsWith('.exe');
export const windowsBuild = windows;
const windowsPath = (p) => (windows ? 'Z:' + path.resolve(p).replaceAll('/', '\\') : p);
export const GAME_NAME = 'Desperados III';
const startTimeout = 60_000;

// The API secret of each program started here, by its page's origin. The tests' own requests to
// a program carry it as a script does (Authorization: Bearer), and a page opened on it signs in
// through the address that the program's private open file forwards to.
const secrets = new Map();
const plainFetch = globalThis.fetch;
globalThis.fetch = (resource, init = {}) => {
  const url = typeof resource === 'string' ? resource : resource.url ?? String(resource);
  const secret = secrets.get(new URL(url).origin);
  if (secret === undefined || typeof resource !== 'string') return plainFetch(resource, init);
  const headers = new Headers(init.headers);
  if (!headers.has('Authorization')) headers.set('Authorization', `Bearer ${secret}`);
  return plainFetch(resource, { ...init, headers });
};

export function findChromium() {
  const names = ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable'];
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of names) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error('No chromium on PATH');
}

export function launchBrowser() {
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--no-first-run'];
  if (process.getuid?.() === 0) args.unshift('--no-sandbox');
  return chromium.launch({ executablePath: findChromium(), args });
}

/** A page of the size the program's own window has (unless told another). */
export async function openPage(browser, url, { colorScheme = 'light', viewport = { width: 1200, height: 720 },
                                              clock = false, hasTouch = false, initScript } = {}) {
  const context = await browser.newContext({ viewport, colorScheme, hasTouch });
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  if (clock) await page.clock.install();
  page.setDefaultTimeout(20_000);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  page.pageErrors = errors;
  const { origin } = new URL(url);
  if (secrets.has(origin)) await page.goto(`${origin}/?token=${secrets.get(origin)}`);
  if (page.url() !== url) await page.goto(url);
  return page;
}

/** Saves a screenshot when VORLEN_SCREENSHOTS names a folder (for looking at the page). */
export async function screenshot(page, name) {
  const dir = process.env.VORLEN_SCREENSHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  await page.waitForTimeout(450); // let the fades end
  await page.screenshot({ path: path.join(dir, name + '.png') });
}

export function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorlen-browser-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

/** Runs a child in its own process group, killed with the whole group when the test ends. */
function spawnGroup(t, command, args, options) {
  const child = spawn(command, args, { ...options, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  child.stdout.on('data', (chunk) => (child.output += chunk));
  child.stderr.on('data', (chunk) => (child.output += chunk));
  child.done = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
    child.on('error', (error) => {
      child.output += `${command}: ${error.message}\n`;
      resolve({ code: null, signal: null });
    });
  });
  child.kill = () => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
    return child.done;
  };
  t.after(() => child.kill());
  return child;
}

function waitForLine(child, pattern, what) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start:\n${child.output}`)), startTimeout);
    const check = () => {
      const match = child.output.match(pattern);
      if (match) {
        clearTimeout(timer);
        resolve(match);
      }
    };
    child.stdout.on('data', check);
    child.done.then(() => {
      clearTimeout(timer);
      reject(new Error(`${what} ended early:\n${child.output}`));
    });
    check();
  });
}

/**
 * The harness's HTTPS repository serving `dir`, with its own test CA; `slow` serves the given
 * paths at `rate` bytes per second.
 */
export async function startRepo(t, dir, { slow } = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const args = slow ? [path.join(here, 'slow_repo.py'), dir, String(slow.rate), ...slow.paths] : [harness, 'serve', dir];
  const child = spawnGroup(t, 'python3', args, {});
  const [line] = await waitForLine(child, /^\{.*\}$/m, 'the metadata repository');
  const { url, ca } = JSON.parse(line);
  // Under wine the CA is the one every test shares, trusted by the wine template: it stays.
  if (!windows) t.after(() => fs.rmSync(path.dirname(ca), { recursive: true, force: true }));
  return { dir, url, ca };
}

/** (Re)writes the repository's metadata, mod files and mod loader archive (see fixtures.py). */
export function writeRepo(repo, spec) {
  return new Promise((resolve, reject) => {
    const child = spawn('python3', [path.join(here, 'fixtures.py'), repo.dir, repo.url, JSON.stringify(spec)],
                        { stdio: ['ignore', 'inherit', 'inherit'] });
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error('fixtures.py failed'))));
  });
}

/** A closed port on 127.0.0.1: a repository that cannot be reached. */
export async function closedPortUrl() {
  const net = await import('node:net');
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return `https://127.0.0.1:${port}`;
}

/** A folder that vorlen recognises as the game's installation (it holds the Windows build's exe). */
export function makeGameFolder(folder) {
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, `${GAME_NAME}.exe`), 'stand-in game');
  return folder;
}

/** A temporary home for one vorlen: known folders, the dialog log and answers, a Steam library. */
export function makeHome(dir) {
  const home = {
    dir,
    config: path.join(dir, '.config'),
    data: path.join(dir, '.local/share'),
    cache: path.join(dir, '.cache'),
    steamGame: path.join(dir, '.local/share/Steam/steamapps/common', GAME_NAME),
    dialogLog: path.join(dir, 'dialogs.jsonl'),
    dialogAnswers: path.join(dir, 'answers.txt'),
  };
  // The folder the program takes for the user's home, where Steam is found without being told,
  // and `native(p)`: the path `p` as the program writes and reads it.
  home.profile = dir;
  home.steamRoot = path.join(dir, '.local/share/Steam');
  home.native = (p) => p;
  if (windows) {
    home.wine = JSON.parse(execFileSync('python3', [winePy, 'prefix', path.join(dir, 'wine')], { encoding: 'utf8' }));
    home.config = home.wine.roaming;
    home.data = home.cache = home.wine.local;
    home.steamGame = path.join(home.wine.steam_common, GAME_NAME);
    home.steamRoot = path.dirname(path.dirname(home.wine.steam_common));
    home.profile = path.dirname(path.dirname(home.wine.roaming));
    // Inside the prefix on its C: drive, anywhere else on Z: (the root folder).
    const driveC = path.join(dir, 'wine', 'drive_c');
    home.native = (p) => {
      const inside = path.relative(driveC, path.resolve(p));
      if (inside.startsWith('..') || path.isAbsolute(inside)) return windowsPath(p);
      return 'C:\\' + inside.replaceAll('/', '\\');
    };
  }
  fs.mkdirSync(home.config, { recursive: true });
  fs.mkdirSync(home.data, { recursive: true });
  fs.mkdirSync(home.cache, { recursive: true });
  return home;
}

/** The boxes and folder choosers vorlen has shown so far, as logged records. */
export function dialogs(home) {
  if (!fs.existsSync(home.dialogLog)) return [];
  return fs.readFileSync(home.dialogLog, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

export function vorlenExe() {
  const exe = path.resolve(process.env.VORLEN_EXE ?? path.join(root, 'build/debug/src/vorlen'));
  if (!fs.existsSync(exe)) throw new Error(`No vorlen executable at ${exe} (set VORLEN_EXE)`);
  return exe;
}

/** Starts the real program with `--ui none` and resolves with its page's URL once it serves. */
export async function startVorlen(t, home, { repo, metaHost, env: extraEnv = {} } = {}) {
  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HOME: home.dir,
    XDG_CONFIG_HOME: home.config,
    XDG_DATA_HOME: home.data,
    XDG_CACHE_HOME: home.cache,
    VORLEN_DIALOG_LOG: windowsPath(home.dialogLog),
    VORLEN_DIALOG_ANSWERS: windowsPath(home.dialogAnswers),
    VORLEN_META_HOST: metaHost ?? repo.url,
    VORLEN_BEPINEX_HOST: metaHost ?? repo.url,
  };
  // Under wine the test CA is in the prefix's certificate store instead (see harness.py).
  if (repo && !windows) env.SSL_CERT_FILE = repo.ca;
  Object.assign(env, extraEnv);
  let [command, args] = [vorlenExe(), ['--ui', 'none']];
  if (windows) {
    Object.assign(env, home.wine.env);
    [command, args] = [home.wine.wine64, [command, ...args]];
    // wine's own processes leave the process group.
    t.after(() => execFileSync('python3', [winePy, 'kill', path.join(home.dir, 'wine')]));
  }
  const logFile = path.join(home.data, 'vorlen', 'vorlen.log');
  let child = spawnGroup(t, command, args, { env, cwd: home.dir });
  let port;
  try {
    [, port] = await waitForLine(child, /Started server on localhost:(\d+)/, 'vorlen');
  } catch (error) {
    // Seen once in hundreds of loaded runs: wine64 ends with 1 before the program's first
    // instruction, nothing printed and no log begun. A second try tells that apart from anything
    // the program did.
    if (!windows || child.exitCode !== 1 || child.output !== '' || fs.existsSync(logFile)) throw error;
    console.error(`wine did not start ${path.basename(vorlenExe())} (exit 1, no output, no log); starting it again`);
    execFileSync('python3', [winePy, 'kill', path.join(home.dir, 'wine')]);
    child = spawnGroup(t, command, args, { env, cwd: home.dir });
    [, port] = await waitForLine(child, /Started server on localhost:(\d+)/, 'vorlen');
  }
  // Written before the line above; each run has its own.
  const secret = fs.readFileSync(path.join(home.data, 'vorlen', 'vorlen.token'), 'utf8').trim();
  secrets.set(`http://127.0.0.1:${port}`, secret);
  return { child, url: `http://127.0.0.1:${port}/`, port: Number(port), secret,
           openFile: path.join(home.data, 'vorlen', 'vorlen-open.html') };
}

/** Ends a program the way the page does, and waits for it to save and exit. */
export async function stopVorlen(program) {
  await fetch(program.url + 'api/shutdown').catch(() => {});
  const timer = setTimeout(() => program.child.kill(), 20_000);
  const result = await program.child.done;
  clearTimeout(timer);
  return result;
}

export function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

/** The text of every element matching `selector`, whitespace collapsed. */
export function texts(page, selector) {
  return page.locator(selector).evaluateAll((nodes) => nodes.map((n) => n.textContent.replace(/\s+/g, ' ').trim()));
}

/** Polls `check` until it returns a truthy value. */
export async function waitFor(check, what, timeout = 20_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`Timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** An `xdg-open` that records each call's arguments as a JSON line; the PATH that finds it first. */
export function standInOpener(dir) {
  const bin = path.join(dir, 'bin');
  const record = path.join(dir, 'opened.jsonl');
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, 'xdg-open'), '#!/usr/bin/env python3\nimport json, sys\n'
    + `with open(${JSON.stringify(record)}, 'a') as out:\n    out.write(json.dumps(sys.argv[1:]) + '\\n')\n`,
  { mode: 0o755 });
  return {
    env: { PATH: `${bin}${path.delimiter}${process.env.PATH}` },
    calls: () => (fs.existsSync(record)
      ? fs.readFileSync(record, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line)) : []),
  };
}

/** The Windows stand-in program of tests/windows (it records its arguments where STAND_IN_RECORD says). */
function standInExe() {
  return process.env.VORLEN_WINDOWS_STAND_IN ?? path.join(root, 'build/mingw/tests/windows/stand_in.exe');
}

/**
 * A Steam that records each address it is asked to open. On Linux that is the desktop opener;
 * under wine the steam: protocol of the home's prefix, registered to the stand-in program as
 * Steam registers itself on Windows.
 */
export function standInSteam(home, dir) {
  if (!windows) return standInOpener(dir);
  const record = path.join(dir, 'steam.jsonl');
  const env = { ...process.env, ...home.wine.env };
  const key = 'HKLM\\Software\\Classes\\steam';
  for (const args of [[key, '/ve', '/d', 'URL:steam protocol'], [key, '/v', 'URL Protocol', '/d', ''],
                      [`${key}\\shell\\open\\command`, '/ve', '/d', `"${windowsPath(standInExe())}" "%1"`]]) {
    execFileSync(home.wine.wine64, ['reg', 'add', ...args, '/f'], { env, stdio: 'ignore' });
  }
  return {
    env: { STAND_IN_RECORD: windowsPath(record) },
    calls: () => (fs.existsSync(record)
      ? fs.readFileSync(record, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line).argv) : []),
  };
}

const axeSource = fs.readFileSync(path.join(here, 'node_modules/axe-core/axe.min.js'), 'utf8');

/** The serious and critical findings of axe-core on the page as it is now. */
export async function axeViolations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: axeSource });
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  });
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

/** WCAG contrast of two CSS colours as the browser computes them ("rgb(r, g, b)"). */
export function contrast(a, b) {
  const luminance = (colour) => {
    const [r, g, bl] = colour.match(/[\d.]+/g).slice(0, 3).map(Number).map((c) => {
      const v = c / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
