// A small harness for end-to-end files: one display, one window manager, one WebKitWebDriver
// and one harlum per file; tests in a file run in order against that one program.
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder, WebElement } from 'selenium-webdriver';

export const exec = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../../..');
export const buildDir = path.join(repo, 'build');
export const artifacts = path.join(buildDir, 'test-artifacts');

// Every wait and every test's limit is stretched by this factor: the limits are written for a quiet
// machine, and a shared CI runner on two cores can be several times slower. A wait that is met returns
// at once, so only a failure takes longer to be told.
export const patience = Number(process.env.E2E_PATIENCE) || 3;

// Every click waits, as a user does, until the element is the one at its centre: a toast over a
// button, a card still fading in or a view in transition make WebDriver refuse the click (it sends
// none), so it is asked again until the cover has gone, bounded generously for a busy machine.
const coveredClick = new Set(['ElementClickInterceptedError', 'ElementNotInteractableError']);
const plainClick = WebElement.prototype.click;
WebElement.prototype.click = async function click() {
  const end = Date.now() + 20000 * patience;
  for (;;) {
    try {
      return await plainClick.call(this);
    } catch (e) {
      if (!coveredClick.has(e?.name) || Date.now() > end) throw e;
    }
    await sleep(50);
  }
};

const tests = [];
// `ms`: how long the test may take (a model answering on a busy machine needs more than the default)
export function test(name, fn, ms = 60000) {
  const only = process.env.E2E_ONLY;
  if (!only || name.includes(only)) tests.push({ name, fn, ms: ms * patience });
}

export async function withTimeout(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} took over ${ms} ms`)), ms); });
  try { return await Promise.race([promise, limit]); } finally { clearTimeout(timer); }
}

export function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

export async function until(fn, ms, what) {
  const end = Date.now() + ms * patience;
  for (;;) {
    let v;
    try {
      v = await fn();
    } catch (e) {
      // an element not drawn yet, or a node the page has just replaced as WebKitWebDriver's
      // element search met it: look again
      if (!['StaleElementReferenceError', 'NoSuchElementError'].includes(e?.name) || Date.now() > end) throw e;
    }
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// A wait that is one attempt of a retry loop: not stretched, as the loop itself carries the patience.
export const attempt = (fn, ms, what) => until(fn, ms / patience, what);

// Resolves once `child` runs. A program that is not installed is a part that is missing (see
// needComponent); any other failure to start rejects as it is. The listener stays, so an error the
// child meets later never ends the file as an unhandled event.
export function spawned(child) {
  return new Promise((resolve, reject) => {
    child.once('spawn', resolve);
    child.on('error', (e) => reject(asMissingPart(e)));
  });
}

// A program that could not be started because it is not there (spawn or execFile: ENOENT) becomes
// needComponent's answer for it, marked `missingPart`; anything else is answered unchanged.
export function asMissingPart(e) {
  if (e instanceof Skipped || e?.missingPart) return e;
  if (e?.code !== 'ENOENT' || !String(e.syscall).startsWith('spawn')) return e;
  try {
    needComponent(false, `${e.path} is not installed (not found on PATH)`);
  } catch (missing) {
    missing.missingPart = true;
    return missing;
  }
  return e;
}

// Xvfb picks a free display itself and writes its number to the pipe.
async function startXvfb(children) {
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const started = spawned(x);
  children.push(x);
  await started;
  const display = await withTimeout(new Promise((resolve, reject) => {
    let text = '';
    x.stdio[3].on('data', (d) => { text += d; if (text.includes('\n')) resolve(':' + text.trim()); });
    x.on('exit', () => reject(new Error('Xvfb ended')));
  }), 10000, 'Xvfb start');
  return display;
}

async function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

async function waitForPort(port) {
  await until(() => new Promise((resolve) => {
    const c = net.connect(port, '127.0.0.1', () => { c.end(); resolve(true); });
    c.on('error', () => resolve(false));
  }), 10000, `port ${port}`);
}

// The desktop's default application for folders, in place of a file manager: a stand-in that
// appends what it was asked to open to <home>/opened.txt.
function installOpener(home, env) {
  const program = path.join(home, 'bin', 'stand-in-opener');
  fs.mkdirSync(path.dirname(program), { recursive: true });
  fs.writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(home, 'opened.txt')}'\n`, { mode: 0o755 });
  const apps = path.join(env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'stand-in-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Stand-in opener\nExec="${program}" %u\nMimeType=inode/directory;\n`);
  fs.mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'mimeapps.list'), '[Default Applications]\ninode/directory=stand-in-opener.desktop\n');
}

// What the stand-in opener was asked to open, as paths, oldest first.
export function opened(home) {
  const file = path.join(home, 'opened.txt');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean)
    .map((p) => (p.startsWith('file://') ? fileURLToPath(p) : p));
}

// Removes a scratch home. Web processes still ending may write into it for a moment (the shader
// cache), so retry, and never let cleaning up cost a run its results.
export function removeScratch(home) {
  try {
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch (e) {
    console.error(`could not remove ${home}: ${e.message}`);
  }
}

// A scratch home folder and an environment whose XDG folders all lie inside it.
export function scratchHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'harlum-e2e-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    HARLUM_LOG: process.env.HARLUM_LOG || 'info',
  };
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  return { home, env };
}

// No engine is fetched in the background: nothing here can reach the servers, and a file about
// packs serves its own catalogue. A file's own settings are kept; one that sets the key wins.
export function withoutPrestaging(env) {
  const file = path.join(env.XDG_CONFIG_HOME, 'app.harlum.desktop', 'settings.json');
  let settings = {};
  let mode = 0o600;
  if (fs.existsSync(file)) {
    try { settings = JSON.parse(fs.readFileSync(file, 'utf8')); } catch { return; }  // a file testing a broken store
    if (!settings || typeof settings !== 'object' || Array.isArray(settings)) return;
    mode = fs.statSync(file).mode & 0o777;
  }
  if ('prestage_engines' in settings) return;
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  fs.writeFileSync(file, JSON.stringify({ ...settings, prestage_engines: false }), { mode });
}

// Starts everything; `ctx` carries the driver, the scratch home, the environment and the file
// that collects the program's standard error.
// `beforeApp(env)` runs once the display and window manager are up, before the program starts.
export async function start({ beforeApp } = {}) {
  const ctx = { children: [], ...scratchHome() };
  try {
    return Object.assign(ctx, await launch(ctx, beforeApp));
  } catch (e) {
    await stop(ctx);  // a start that fails leaves nothing running
    throw e;
  }
}

async function launch({ children, home, env }, beforeApp) {
  installOpener(home, env);
  env.DISPLAY = await startXvfb(children);
  const openbox = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
  children.push(openbox);
  await spawned(openbox);
  if (beforeApp) children.push(...[await beforeApp(env)].flat().filter(Boolean));
  withoutPrestaging(env);
  const port = await freePort();
  const logFile = path.join(artifacts, `${path.basename(process.argv[1], '.mjs')}.harlum.log`);
  const log = fs.openSync(logFile, 'w');
  const driverProc = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', log, log] });
  children.push(driverProc);
  await spawned(driverProc);
  await waitForPort(port);
  const startedAt = Date.now();
  const driver = await withTimeout(new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities({
    browserName: 'harlum',
    'webkitgtk:browserOptions': { binary: process.env.E2E_BINARY || path.join(buildDir, 'harlum'), args: ['--automation'] },
  }).build(), 30000, 'session start');
  const { stdout } = await exec('pgrep', ['-P', String(driverProc.pid)]).catch(() => ({ stdout: '' }));
  const harlumPid = Number(stdout.trim().split('\n')[0]) || null;
  return { driver, startedAt, harlumPid, logFile };
}

export async function stop(ctx) {
  if (ctx.driver) await withTimeout(ctx.driver.quit(), 10000, 'session end').catch(() => {});
  for (const c of ctx.children.reverse()) { try { c.kill('SIGTERM'); } catch {} }
  // Engines run in process groups of their own, with the scratch home in their command lines: a
  // program ended before its quit is done would leave them running after the file.
  await exec('pkill', ['-KILL', '-f', ctx.home]).catch(() => {});
  removeScratch(ctx.home);
}

// A test that needs a part scripts/setup.sh installs (llama-server and its tiny model, the ONNX
// runtime, Xvfb, PulseAudio) does not run without it. Run by hand it is reported as
// "skipped - <test>: <reason>"; under `make test`, which ran set-up first and so has promised every
// part, it fails (scripts/test.sh sets HARLUM_REQUIRE_COMPONENTS=1). Never an "ok".
export class Skipped extends Error {
  constructor(reason) { super(reason); this.name = 'Skipped'; }
}
export const componentsRequired = () => process.env.HARLUM_REQUIRE_COMPONENTS === '1';

// Throws when `present` is false: a failure under `make test`, otherwise a skip saying `why`.
export function needComponent(present, why) {
  if (present) return;
  if (componentsRequired()) throw new Error(`${why} (scripts/setup.sh installs it; make test needs every part)`);
  throw new Skipped(why);
}

// Counts and prints the outcome of each test the same way in every file, and the closing line
// "N passed, N failed, N skipped" that tests/e2e/run.mjs adds up.
export class Tally {
  passed = 0;
  failed = 0;
  skipped = 0;

  async run(name, body) {
    try {
      await body();
      this.passed++;
      console.log(`ok - ${name}`);
    } catch (e) {
      this.record(name, e);
    }
  }

  record(name, e) {
    if (e instanceof Skipped) {
      this.skipped++;
      console.log(`skipped - ${name}: ${e.message}`);
    } else {
      this.failed++;
      console.log(`not ok - ${name}: ${e.stack || e}`);
    }
  }

  end() {
    console.log(`${this.passed} passed, ${this.failed} failed, ${this.skipped} skipped`);
    process.exit(this.failed ? 1 : 0);
  }
}

// Runs the file's tests in order against one program and prints their tally.
// `needs: [present, why]` is a part every test of the file needs (see needComponent): without it
// nothing starts and each test is reported skipped, or failed under `make test`.
export async function run(options = {}) {
  fs.mkdirSync(artifacts, { recursive: true });
  const tally = new Tally();
  if (options.needs) {
    try {
      needComponent(...options.needs);
    } catch (e) {
      for (const t of tests) tally.record(t.name, e);
      tally.end();
    }
  }
  let ctx;
  try {
    ctx = await start(options);
  } catch (e) {
    // a part set-up installs that is not here: each test is told so, as for `needs`
    const missing = asMissingPart(e);
    if (missing.missingPart) {
      for (const t of tests) tally.record(t.name, missing);
      tally.end();
    }
    console.log(`not ok - start: ${e.stack || e}`);
    console.log(`0 passed, ${tests.length} failed`);
    process.exit(1);
  }
  // a run stopped from outside still ends what it started
  for (const signal of ['SIGTERM', 'SIGINT']) {
    process.once(signal, () => stop(ctx).finally(() => process.exit(1)));
  }
  for (const t of tests) await tally.run(t.name, () => withTimeout(t.fn(ctx), t.ms, t.name));
  await stop(ctx);
  tally.end();
}

// Whether a process still runs (a zombie has ended).
export function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

// Calls the page bridge in the window and returns {ok} or {err} (the failure's sentence; its kind is
// in `kind` of what the bridge rejected with).
export async function invoke(driver, command, args) {
  return driver.executeScript(
    'return window.__HARLUM__.invoke(arguments[0], arguments[1]).then((ok) => ({ ok }), (err) => ({ err: err.message }))',
    command, args ?? {});
}

// The visible top-level window titled "Harlum": its geometry from the X server.
export async function harlumWindows(env) {
  const r = await exec('xdotool', ['search', '--onlyvisible', '--name', '^Harlum$'], { env }).catch(() => ({ stdout: '' }));
  return r.stdout.split('\n').filter(Boolean);
}

// Drags with the real pointer from one screen point to another, in small steps.
export async function dragPointer(env, [sx, sy], [tx, ty]) {
  await exec('xdotool', ['mousemove', String(sx), String(sy), 'mousedown', '1'], { env });
  for (let i = 1; i <= 12; i++) {
    await exec('xdotool', ['mousemove', String(Math.round(sx + ((tx - sx) * i) / 12)), String(Math.round(sy + ((ty - sy) * i) / 12))], { env });
    await sleep(60);
  }
  await sleep(300);
  await exec('xdotool', ['mouseup', '1'], { env });
}

export async function windowGeometry(env, id) {
  const { stdout } = await exec('xdotool', ['getwindowgeometry', '--shell', id], { env });
  return Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
}

// On a first start the welcome tour stands before the frame: walks through it to the frame.
// Does nothing when the frame is already there.
// The screen position of the page's viewport: the main window is the largest "Harlum" window, and
// the viewport sits at its bottom right.
export async function viewportOrigin(driver, env) {
  const [iw, ih] = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
  let best = null;
  for (const id of await harlumWindows(env)) {
    const g = await windowGeometry(env, id);
    if (!best || g.WIDTH * g.HEIGHT > best.WIDTH * best.HEIGHT) best = g;
  }
  return { x: best.X + best.WIDTH - iw, y: best.Y + best.HEIGHT - ih };
}

export async function passWelcome(driver, ms = 15000) {
  const { By } = await import('selenium-webdriver');
  const first = await until(() => driver.findElements(By.css('[data-testid="first-run"], nav.rail')).then((f) => f[0]), ms, 'the page');
  if ((await first.getAttribute('data-testid')) !== 'first-run') return;
  for (;;) {
    const done = await driver.findElements(By.css('[data-testid="first-run-done"]'));
    if (done.length) { await done[0].click(); break; }
    await (await driver.findElement(By.css('[data-testid="tour-continue"]'))).click();
  }
  await until(() => driver.findElements(By.css('nav.rail')).then((f) => f.length), 5000, 'the frame');
}
