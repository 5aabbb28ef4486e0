// The desktop shell end to end: window, bridge, events, settings store, local files, menu.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { test, run, invoke, until, sleep, harlumWindows, windowGeometry, artifacts, exec, running, opened, passWelcome } from './lib/harness.mjs';
import { screenshotPng } from './lib/page.mjs';
import { decodePng } from './lib/png.mjs';
import * as tray from './lib/tray.mjs';

test('the main window opens centred at 1320x840 with the page and its label', async ({ driver, env }) => {
  const ids = await until(() => harlumWindows(env).then((w) => w.length && w), 10000, 'the main window');
  const g = await windowGeometry(env, ids[0]);
  assert.equal(g.WIDTH, 1320);
  assert.equal(g.HEIGHT, 840);
  // Centred on the 1920x1080 screen (the frame of the window manager may shift it a little).
  assert.ok(Math.abs(g.X + g.WIDTH / 2 - 960) <= 12, `x ${g.X}`);
  assert.ok(Math.abs(g.Y + g.HEIGHT / 2 - 540) <= 60, `y ${g.Y}`);
  const { stdout } = await exec('xdotool', ['getwindowname', ids[0]], { env });
  assert.equal(stdout.trim(), 'Harlum');
  assert.equal(await driver.executeScript('return window.__HARLUM__.label'), 'main');
  assert.match(await driver.getCurrentUrl(), /^harlum:\/\/app\//);
});

test('the window cannot be made smaller than 880x620', async ({ driver }) => {
  await driver.manage().window().setRect({ width: 500, height: 400 });
  const r = await driver.manage().window().getRect();
  assert.ok(r.width >= 880 && r.height >= 620, `${r.width}x${r.height}`);
  await driver.manage().window().setRect({ width: 1320, height: 840 });
});

test('commands answer through the bridge, failures as their text', async ({ driver, home }) => {
  const file = path.join(home, 'note.txt');
  fs.writeFileSync(file, 'grüße\nzweite Zeile');
  assert.deepEqual(await invoke(driver, 'read_text', { path: file }), { ok: 'grüße\nzweite Zeile' });
  assert.deepEqual(await invoke(driver, 'permission_reset', { kind: 'camera' }), { err: 'unknown permission' });
  assert.deepEqual(await invoke(driver, 'no_such_command'), { err: 'Command no_such_command not found' });
  assert.deepEqual(await invoke(driver, 'read_text', {}),
    { err: 'invalid args `path` for command `read_text`: command read_text missing required key path' });
  // a failure is an Error carrying the sentence and the kind the page branches on
  assert.deepEqual(await driver.executeScript(`return window.__HARLUM__.invoke('no_such_command', {})
    .then(() => null, (e) => ({ error: e instanceof Error, message: e.message, kind: e.kind }))`),
  { error: true, message: 'Command no_such_command not found', kind: 'failed' });
});

test('commands that answer from their tasks, many at once; every answer is let go on the main thread', async ({ driver, logFile }) => {
  const r = await driver.executeScript(`
    const ask = (c) => window.__HARLUM__.invoke(c, {}).then((ok) => ({ ok }), (err) => ({ err: err.message }));
    const calls = [];
    for (let i = 0; i < 40; i++) calls.push(ask(i % 2 ? 'dictation_stop' : 'get_caps'));
    return Promise.all(calls);`);
  assert.equal(r.length, 40);
  r.forEach((answer, i) => {
    if (i % 2) assert.deepEqual(answer, { err: 'not recording' });
    else assert.equal(answer.ok?.app_version, '0.1.0');
  });
  await sleep(200);
  const strays = fs.readFileSync(logFile, 'utf8').split('\n').filter((l) => l.includes('released off the main thread'));
  assert.deepEqual(strays, []);
});

test('the settings store reads and writes settings.json through the page', async ({ driver, env }) => {
  const r = await driver.executeScript(`
    const s = window.__HARLUM__.store;
    const seen = [];
    const off = s.onChange((k, v) => seen.push([k, v]));
    return s.set('e2e_theme', { mode: 'dark', size: 3 })
      .then(() => Promise.all([s.get('e2e_theme'), s.has('e2e_theme'), s.keys(), s.entries(), s.get('missing')]))
      .then(([value, has, keys, entries, missing]) => { off(); return { value, has, keys, entries, missing, seen }; });`);
  assert.deepEqual(r.value, { mode: 'dark', size: 3 });
  assert.equal(r.has, true);
  assert.ok(r.keys.includes('e2e_theme'));
  assert.deepEqual(r.entries.find(([k]) => k === 'e2e_theme'), ['e2e_theme', { mode: 'dark', size: 3 }]);
  assert.equal(r.missing, null);
  assert.deepEqual(r.seen, [['e2e_theme', { mode: 'dark', size: 3 }]]);
  const file = path.join(env.XDG_CONFIG_HOME, 'app.harlum.desktop', 'settings.json');
  // the page writes its own keys too, so wait for the file that holds this one
  const saved = await until(() => {
    const s = fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8'));
    return s && s.e2e_theme && s;
  }, 3000, 'settings.json');
  assert.deepEqual(saved.e2e_theme, { mode: 'dark', size: 3 });
  assert.equal(await driver.executeScript('return window.__HARLUM__.store.delete("e2e_theme")'), true);
  assert.equal(await driver.executeScript('return window.__HARLUM__.store.has("e2e_theme")'), false);
});

test('a frame inside the page gets no command run, and deep messages are refused', async ({ driver }) => {
  // Runs inside a sandboxed frame (an opaque origin) and reports to the page.
  const inFrame = `
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.harlum;
    const send = (m) => h ? h.postMessage(JSON.stringify(m)).then(String, (e) => 'rejected ' + e) : Promise.resolve('no handler');
    const call = { kind: 'invoke', command: 'read_text', args: { path: '/etc/hostname' } };
    send(call).then((r) => parent.postMessage('plain ' + r, '*'));
    send({ pass: '00000000000000000000000000000000', call }).then((r) => parent.postMessage('guessed ' + r, '*'));
    parent.postMessage('bridge ' + typeof window.__HARLUM__, '*');`;
  const replies = await driver.executeAsyncScript(`
    const [script, done] = arguments;
    const got = [];
    window.addEventListener('message', (e) => { got.push(e.data); if (got.length === 3) done(got); });
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.srcdoc = '<script>' + script + '</' + 'script>';
    document.body.appendChild(frame);`, inFrame);
  const hostname = fs.readFileSync('/etc/hostname', 'utf8');
  const refused = JSON.stringify({ err: "calls are accepted only from Harlum's own page", kind: 'failed' });
  assert.deepEqual(replies.sort(), ['bridge undefined', `guessed ${refused}`, `plain ${refused}`]);
  for (const r of replies) assert.ok(!r.includes(hostname.trim()), r);

  let deep = 0;
  for (let i = 0; i < 300; i++) deep = [deep];
  const setDeep = await driver.executeScript('return window.__HARLUM__.store.set("deep", arguments[0]).then(() => "ok", (e) => e.message)', deep);
  assert.match(setDeep, /nested more than 256 levels deep/);
  const raw = await driver.executeScript(`
    return window.webkit.messageHandlers.harlum.postMessage('['.repeat(100000) + ']'.repeat(100000)).then(String, String);`);
  assert.match(raw, /nested more than 256 levels deep/);
  assert.deepEqual(await invoke(driver, 'no_such_command'), { err: 'Command no_such_command not found' }, 'still answering');
  assert.equal(await driver.executeScript('return window.__HARLUM__.store.has("deep")'), false);
});

test('local files are served inside the scope, with ranges, and refused outside it', async ({ driver, home }) => {
  const file = path.join(home, 'Music', 'clip one.wav');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, Buffer.from('RIFF0123456789abcdef'));
  fs.symlinkSync('/etc/hostname', path.join(home, 'escape.txt'));
  const r = await driver.executeScript(`
    const url = (p) => window.__HARLUM__.fileUrl(p);
    const get = (p, headers) => fetch(url(p), { headers }).then(async (res) => ({
      status: res.status, type: res.headers.get('content-type'), range: res.headers.get('content-range'), body: await res.text() }));
    return Promise.all([get(arguments[0]), get(arguments[0], { Range: 'bytes=4-7' }), get('/etc/hostname'),
                        get(arguments[1]), get(arguments[2])]);`, file, path.join(home, 'escape.txt'), path.join(home, 'absent.txt'));
  const [whole, part, outside, link, missing] = r;
  assert.equal(whole.status, 200);
  assert.equal(whole.type, 'audio/wav');
  assert.equal(whole.body, 'RIFF0123456789abcdef');
  assert.equal(part.status, 206);
  assert.equal(part.body, '0123');
  assert.equal(part.range, 'bytes 4-7/20');
  assert.equal(outside.status, 403);
  assert.equal(link.status, 403, 'a link inside the home folder to a file outside it');
  assert.equal(missing.status, 404);
});

test('the page cannot navigate away from the application', async ({ driver }) => {
  await driver.executeScript('location.href = "http://127.0.0.1:9/elsewhere"');
  await sleep(300);
  assert.match(await driver.getCurrentUrl(), /^harlum:\/\/app\//);
  assert.equal(await driver.executeScript('return typeof window.__HARLUM__.invoke'), 'function');
});

test('hiding the main window and showing it again keeps the page', async ({ driver, env }) => {
  await driver.executeScript('window.__e2eMark = 42');
  await invoke(driver, 'window_hide', { label: 'main' });
  await until(() => harlumWindows(env).then((w) => w.length === 0), 5000, 'the window to hide');
  assert.deepEqual(await invoke(driver, 'window_hide', { label: 'nobody' }), { ok: null });
  await invoke(driver, 'show_main');
  await until(() => harlumWindows(env).then((w) => w.length === 1), 5000, 'the window to come back');
  assert.equal(await driver.executeScript('return window.__e2eMark'), 42);
});

test('closing the main window hides it; the program keeps running', async ({ driver, env }) => {
  const [id] = await harlumWindows(env);
  await exec('xdotool', ['windowactivate', '--sync', id, 'key', 'alt+F4'], { env });
  await until(() => harlumWindows(env).then((w) => w.length === 0), 5000, 'the window to hide');
  await invoke(driver, 'show_main');
  await until(() => harlumWindows(env).then((w) => w.length === 1), 5000, 'the window to come back');
});

test('the menu-bar menu has its items, and "New note" reaches the page as an event', async ({ driver, env }) => {
  const bus = await until(() => tray.findMenu(env), 5000, 'the menu-bar menu');
  const items = await tray.items(env, bus);
  assert.deepEqual(items.map((i) => i.label), [
    'Dictate now', 'Ask about the screen', 'Rewrite the selection', 'New note', "Today's note", 'Live captions',
    'Record a meeting', 'Record the screen', 'Nothing is recording', 'Open Harlum', 'Open vault folder', 'Quit Harlum']);
  assert.equal(items.find((i) => i.label === 'Nothing is recording').enabled, false);
  await driver.executeScript(`window.__e2eEvents = []; window.__HARLUM__.listen('tray-action', (p) => window.__e2eEvents.push(p));`);
  await invoke(driver, 'window_hide', { label: 'main' });
  await until(() => harlumWindows(env).then((w) => w.length === 0), 5000, 'the window to hide');
  await tray.click(env, bus, 'New note');
  const events = await until(() => driver.executeScript('return window.__e2eEvents.length && window.__e2eEvents'), 5000, 'tray-action');
  assert.deepEqual(events, [{ action: 'note', view: 'notes' }]);
  await until(() => harlumWindows(env).then((w) => w.length === 1), 5000, 'the window to be shown');
});

test('"Open vault folder" creates the vault and opens its folder', async ({ driver, env, home }) => {
  const vault = (await invoke(driver, 'get_caps')).ok.vault;
  assert.ok(vault.startsWith(home), vault);
  fs.rmdirSync(path.join(vault, 'Templates'));
  const bus = await tray.findMenu(env);
  await tray.click(env, bus, 'Open vault folder');
  await until(() => opened(home).length, 5000, 'the opener');
  assert.deepEqual(opened(home), [vault]);
  for (const folder of ['Inbox', 'Daily', 'Meetings', 'Attachments', 'Templates'])
    assert.ok(fs.statSync(path.join(vault, folder)).isDirectory(), folder);
});

test('a screenshot of the window shows the rail and the title bar text', async ({ driver }) => {
  await passWelcome(driver, 5000);
  // the notes view, where "New note" left the page, has no title bar
  const home = await until(() => driver.findElements(By.css('.rail-item[data-view="home"]')).then((f) => f[0]), 5000, 'the rail');
  await home.click();
  await until(() => driver.findElements(By.css('.titlebar-hint')).then((f) => f.length), 5000, 'the title bar');
  await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))');
  const layout = await driver.executeScript(`
    const box = (css) => { const r = document.querySelector(css).getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; };
    const rail = document.querySelector('nav.rail');
    return { width: innerWidth, rail: box('nav.rail'), colour: getComputedStyle(rail).backgroundColor, hint: box('.titlebar-hint') };`);
  const file = await screenshotPng(driver);
  fs.writeFileSync(path.join(artifacts, 'e2e-main-window.png'), file);
  const png = decodePng(file);
  assert.equal(png.width, layout.width);
  const near = (a, b, d) => a.every((v, i) => Math.abs(v - b[i]) <= d);

  // The rail's colour where the rail is (its padding, away from items), and not beside it.
  const colour = layout.colour.match(/\d+/g).slice(0, 3).map(Number);
  const { rail } = layout;
  for (const y of [rail.y + 6, rail.y + rail.h / 2, rail.y + rail.h - 6])
    assert.ok(near(png.rgb(rail.x + 4, y), colour, 4), `rail at y ${y}: ${png.rgb(rail.x + 4, y)} is not ${colour}`);
  assert.ok(!near(png.rgb(rail.x + rail.w + 10, rail.y + rail.h / 2), colour, 40), 'the content has the colour of the rail');

  // Text in the title bar: pixels well off the background colour, the most common one in the box
  // (the key cap's own fill takes a good share of it).
  const { hint } = layout;
  const counts = new Map();
  const pixels = [];
  for (let y = Math.ceil(hint.y); y < hint.y + hint.h - 1; y++)
    for (let x = Math.ceil(hint.x); x < hint.x + hint.w - 1; x++) {
      const p = png.rgb(x, y);
      pixels.push(p);
      counts.set(String(p), (counts.get(String(p)) || 0) + 1);
    }
  const [bgKey, bgCount] = [...counts].sort((a, b) => b[1] - a[1])[0];
  const bg = bgKey.split(',').map(Number);
  const ink = pixels.filter((p) => !near(p, bg, 60)).length;
  assert.ok(bgCount > pixels.length / 3, `no background in the title bar (${bgCount} of ${pixels.length})`);
  assert.ok(ink > 150, `only ${ink} text pixels in the title bar`);
});

test('"Quit Harlum" ends the program and saves the settings', async (ctx) => {
  const { driver, env } = ctx;
  await driver.executeScript('return window.__HARLUM__.store.set("e2e_last", "kept")');
  const bus = await tray.findMenu(env);
  await tray.click(env, bus, 'Quit Harlum');
  assert.ok(ctx.harlumPid);
  await until(() => !running(ctx.harlumPid), 10000, 'the program to end');
  const file = path.join(env.XDG_CONFIG_HOME, 'app.harlum.desktop', 'settings.json');
  assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).e2e_last, 'kept');
  ctx.driver = null;  // the session went with the program
});

await run();
