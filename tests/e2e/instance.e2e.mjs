// One program per desktop session: a second start shows the first one's window and ends.
// Runs the real harlum (not under WebDriver) on its own display, window manager and session bus.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { exec, until, withTimeout, running, buildDir, harlumWindows, scratchHome, withoutPrestaging, removeScratch } from './lib/harness.mjs';

const binary = process.env.E2E_BINARY || path.join(buildDir, 'harlum');

async function startSession() {
  const children = [];
  const { home, env } = scratchHome();
  withoutPrestaging(env);
  env.HARLUM_LOG = 'info';
  const readLine = (child, fd) => withTimeout(new Promise((resolve, reject) => {
    let text = '';
    child.stdio[fd].on('data', (d) => { text += d; if (text.includes('\n')) resolve(text.split('\n')[0].trim()); });
    child.on('exit', () => reject(new Error(`${child.spawnfile} ended`)));
  }), 10000, `${child.spawnfile} start`);
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  children.push(x);
  env.DISPLAY = ':' + await readLine(x, 3);
  // A private session bus: the name the program claims must not meet any other test's.
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  children.push(bus);
  env.DBUS_SESSION_BUS_ADDRESS = await readLine(bus, 1);
  children.push(spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' }));
  return { home, env, children };
}

async function activeWindow(env) {
  const r = await exec('xdotool', ['getactivewindow'], { env }).catch(() => ({ stdout: '' }));
  return r.stdout.trim();
}

async function harlumPids() {
  const r = await exec('pgrep', ['-x', '-f', `${binary}`]).catch(() => ({ stdout: '' }));
  return r.stdout.split('\n').filter(Boolean).map(Number);
}

let passed = 0, failed = 0;
const session = await startSession();
const { env } = session;
const first = spawn(binary, [], { env, stdio: 'ignore' });
try {
  const [win] = await until(() => harlumWindows(env).then((w) => w.length && w), 20000, 'the main window');
  await until(async () => (await activeWindow(env)) === win, 5000, 'the main window to have the focus');
  // Put the window away as a user would, then start the program again.
  const cases = [
    ['minimised', () => exec('xdotool', ['windowminimize', win], { env })],
    ['closed (hidden)', () => exec('xdotool', ['key', 'alt+F4'], { env })],
  ];
  for (const [name, putAway] of cases) {
    try {
      await putAway();
      await until(async () => !(await harlumWindows(env)).includes(win), 5000, `the window ${name}`);
      const second = await withTimeout(exec(binary, [], { env }).then(() => 0, (e) => e.code ?? 1), 20000, 'the second start');
      assert.equal(second, 0, 'the second start ends with status 0');
      await until(async () => (await harlumWindows(env)).includes(win) && (await activeWindow(env)) === win, 5000,
        'the first window shown and focused');
      assert.ok(running(first.pid), 'the first program still runs');
      await until(async () => JSON.stringify(await harlumPids()) === JSON.stringify([first.pid]), 5000, 'one program to run')
        .catch(async () => assert.deepEqual(await harlumPids(), [first.pid], 'one program runs'));
      passed++;
      console.log(`ok - a second start shows the ${name} window of the first and ends`);
    } catch (e) {
      failed++;
      console.log(`not ok - a second start shows the ${name} window of the first and ends: ${e.stack || e}`);
    }
  }
} catch (e) {
  failed++;
  console.log(`not ok - start: ${e.stack || e}`);
}
first.kill('SIGTERM');
await withTimeout(new Promise((r) => (first.exitCode !== null ? r() : first.on('exit', r))), 10000, 'the program to end').catch(() => first.kill('SIGKILL'));
for (const c of session.children.reverse()) { try { c.kill('SIGTERM'); } catch {} }
removeScratch(session.home);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
