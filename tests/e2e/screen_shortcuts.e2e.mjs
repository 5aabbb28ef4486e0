// The screen features of the program itself, in the real window: the grab shortcut copies the
// text of a dragged area and notifies (dunst on this run's session bus), the screen shortcut
// hands its picture to the page and brings the window back, and the menu-bar recording item
// follows a screen recording and stops it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test, run, until, attempt, sleep, exec, invoke, harlumWindows, artifacts, repo } from './lib/harness.mjs';
import { startDunst, notifications } from './lib/notices.mjs';
import { seedSettings, screenshot } from './lib/page.mjs';
import * as tray from './lib/tray.mjs';

// A white window at 200,200 with large black text.
const WINDOW = `
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
def draw(area, cr):
    cr.set_source_rgb(1, 1, 1); cr.paint()
    cr.set_source_rgb(0, 0, 0); cr.select_font_face("DejaVu Sans"); cr.set_font_size(40)
    cr.move_to(20, 90); cr.show_text("COPY THIS TEXT")
w = Gtk.Window(title="text fixture"); w.set_decorated(False); w.set_default_size(500, 150)
a = Gtk.DrawingArea(); a.connect("draw", draw); w.add(a); w.show_all()
Gtk.main()
`;

async function setUp(env) {
  seedSettings(env);
  env.PULSE_SERVER = `unix:${env.XDG_RUNTIME_DIR}/no-sound`;  // recordings without sound
  const dunst = await startDunst(env);
  const window = spawn('/usr/bin/python3', ['-c', WINDOW], { env, stdio: 'ignore' });
  return [dunst, window];
}

const xdotool = (env, ...args) => exec('xdotool', args, { env });

// Hides the main window and puts the fixture at 200,200 on top.
async function showFixture(driver, env) {
  // at start-up the window appears once its page is up: hide it only after that
  await invoke(driver, 'show_main');
  await until(() => harlumWindows(env).then((w) => w.length === 1), 15000, 'the window');
  await invoke(driver, 'window_hide', { label: 'main' });
  await until(() => harlumWindows(env).then((w) => w.length === 0), 5000, 'the window to hide');
  const { stdout } = await until(() => xdotool(env, 'search', '--onlyvisible', '--name', 'text fixture').catch(() => null), 10000, 'the fixture');
  const id = stdout.trim().split('\n')[0];
  await xdotool(env, 'windowmove', '--sync', id, '200', '200');
  await until(async () => {
    await xdotool(env, 'windowactivate', '--sync', id).catch(() => {});
    return (await xdotool(env, 'getactivewindow')).stdout.trim() === id;
  }, 10000, 'the fixture to have the focus');
}

// Presses a shortcut, then drags from one point to another once the selection tool is up; the
// drag is repeated while `done` does not hold, as the tool can take longer to start on a busy machine.
async function shortcutAndDrag(env, keys, [x0, y0], [x1, y1], done) {
  await xdotool(env, 'key', keys);
  for (let tries = 0; tries < 3; tries++) {
    // the tool is up once it holds the pointer and the keyboard
    await exec('/usr/bin/python3', [path.join(repo, 'tests/e2e/lib/grabbed.py'), '20'], { env }).catch(() => {});
    for (const step of [['mousemove', x0, y0], ['mousedown', 1], ['mousemove', (x0 + x1) >> 1, (y0 + y1) >> 1], ['mousemove', x1, y1], ['mouseup', 1]]) {
      await xdotool(env, ...step.map(String));
      await sleep(250);
    }
    if (await attempt(done, 8000, 'the capture').then(() => true, () => false)) return;
  }
}

test('the grab shortcut copies the text of the dragged area and says so', async ({ driver, env }) => {
  await showFixture(driver, env);
  await exec('import', ['-window', 'root', '-crop', '800x500+0+0', path.join(artifacts, 'screen-grab-fixture.png')], { env });
  const clipboard = () => exec('xclip', ['-o', '-selection', 'clipboard'], { env, timeout: 3000 }).then((r) => r.stdout, () => '');
  await shortcutAndDrag(env, 'ctrl+alt+shift+t', [205, 220], [690, 340], async () => (await clipboard()).includes('COPY'));
  const copied = await until(async () => (await clipboard()).includes('COPY THIS TEXT') && clipboard(), 20000, 'the clipboard');
  assert.equal(copied.trim(), 'COPY THIS TEXT');
  const shown = await until(async () => (await notifications(env)).find((n) => n.summary === 'Text copied'), 10000, 'the notification');
  assert.equal(shown.body.trim(), 'COPY THIS TEXT');
});

test('the screen shortcut brings the window back and hands the picture to the page', async ({ driver, env }) => {
  await driver.executeScript(`window.__e2eShots = []; window.__HARLUM__.listen('screen-captured', (p) => window.__e2eShots.push(p));`);
  await showFixture(driver, env);
  await shortcutAndDrag(env, 'ctrl+alt+shift+space', [205, 205], [505, 305],
    () => driver.executeScript('return window.__e2eShots.length > 0'));
  const shots = await until(() => driver.executeScript('return window.__e2eShots.length && window.__e2eShots'), 20000, 'screen-captured');
  assert.equal(shots.length, 1);
  assert.match(shots[0].path, /screen-\d+.*\.png$/);
  const size = await exec('identify', ['-format', '%w %h', shots[0].path]);
  const [w, h] = size.stdout.split(' ').map(Number);
  assert.ok(Math.abs(w - 300) <= 2 && Math.abs(h - 100) <= 2, size.stdout);
  fs.copyFileSync(shots[0].path, path.join(artifacts, 'screen-shortcut-capture.png'));
  await until(() => harlumWindows(env).then((ws) => ws.length === 1), 5000, 'the window to come back');
  await screenshot(driver, 'screen-shortcut-window.png');
});

test('the menu-bar item follows a screen recording and stops it', async ({ driver, env }) => {
  const bus = await until(() => tray.findMenu(env), 5000, 'the menu-bar menu');
  const started = await invoke(driver, 'screen_record_start', { region: '0,0,640,360' });
  assert.ok(started.ok, JSON.stringify(started));
  const item = await until(async () => (await tray.items(env, bus)).find((i) => i.label === 'Stop recording the screen'), 5000, 'the recording item');
  assert.equal(item.enabled, true);
  await until(async () => (await invoke(driver, 'screen_record_status')).ok?.seconds >= 1, 30000, 'a second recorded');
  await tray.click(env, bus, 'Stop recording the screen');
  await until(async () => (await tray.items(env, bus)).some((i) => i.label === 'Nothing is recording'), 25000, 'the item to go back');
  const status = await invoke(driver, 'screen_record_status');
  assert.deepEqual(status.ok, { recording: false, seconds: 0 });
  const probe = await exec('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name,width,height', '-of', 'csv=p=0', started.ok]);
  assert.equal(probe.stdout.trim(), 'h264,640,360');
});

await run({ beforeApp: setUp });
