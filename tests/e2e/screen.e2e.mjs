// The Screen view in the real window: the screen shortcut and a drag with the real pointer
// (xdotool) over a window of known pixels open the view with that picture and its recognised
// text; Escape in the picker changes nothing; a preset question to a vision model streams the
// answer of a stand-in language engine and becomes a note; the grab shortcut puts the text on the
// clipboard and notifies dunst. Studio's "Record screen" records the display and a flite phrase
// played into a private PulseAudio, then writes captions and a note.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, run, until, sleep, exec, repo, invoke, passWelcome, artifacts } from './lib/harness.mjs';
import { startDunst, notifications } from './lib/notices.mjs';
import { $, $$, openView, screenshot, seedSettings, toastSays, vaultDir } from './lib/page.mjs';
import { decodePng } from './lib/png.mjs';
import { play, spokenWav, startPulse } from './lib/audio.mjs';
import * as tray from './lib/tray.mjs';

// where the target window stands on the 1920 × 1080 display, right of the main window
const TARGET = { x: 1360, y: 560 };
const VISION = 'model.smolvlm-500m';
const ANSWER = 'The window shows an invoice numbered 4217 and a red block.';
const PHRASE = 'please send the quarterly report to the finance team';
let requests;
let phrase;

function layPacks(env) {
  const packs = path.join(env.XDG_DATA_HOME, 'Harlum', 'packs');
  const lay = (id, files) => {
    const dir = path.join(packs, id);
    fs.mkdirSync(dir, { recursive: true });
    for (const [name, make] of Object.entries(files)) make(path.join(dir, name));
    fs.writeFileSync(path.join(dir, '.installed'), new Date().toISOString());
  };
  // the stand-in answers in place of the real server and keeps each request it was sent
  lay('engine.llama', { 'llama-server': (p) => fs.symlinkSync(path.join(repo, 'tests/e2e/lib/llama_stand_in.py'), p) });
  lay(VISION, {
    'model.gguf': (p) => fs.writeFileSync(p, 'GGUF stand-in'),
    'mmproj-model.gguf': (p) => fs.writeFileSync(p, 'GGUF stand-in'),
  });
  requests = path.join(env.HOME, 'engine-requests.jsonl');
  env.STAND_IN_REQUESTS = requests;
}

async function beforeApp(env) {
  seedSettings(env, { prestage_engines: false });
  layPacks(env);
  phrase = await spokenWav(env.HOME, PHRASE, 'phrase');
  const target = spawn('/usr/bin/python3', [path.join(repo, 'tests/e2e/lib/screen_target.py'), String(TARGET.x), String(TARGET.y)],
    { env, stdio: 'ignore' });
  await exec('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Harlum screen target$'], { env, timeout: 20000 });
  return [target, await startDunst(env), await startPulse(env, env.HOME)];
}

// The picker runs as its own process: it is ready once it holds the pointer and the keyboard.
async function pickerOpen(env) {
  await exec('/usr/bin/python3', [path.join(repo, 'tests/e2e/lib/grabbed.py'), '15'], { env })
    .catch(() => { throw new Error('the region picker never took the pointer and keyboard'); });
}
const pickerGone = () => until(() => exec('pgrep', ['-x', 'maim']).then(() => false, () => true), 10000, 'the picker to end');

// Drags with the real pointer from one point of the target window to another. The picker looks
// at the pointer and the keys from time to time rather than at each event, so every step is held
// long enough for it to see.
const HOLD = 250;
async function drag(env, from, to) {
  const at = (p) => [String(TARGET.x + p[0]), String(TARGET.y + p[1])];
  await exec('xdotool', ['mousemove', ...at(from)], { env });
  await sleep(HOLD);
  await exec('xdotool', ['mousedown', '1'], { env });
  await sleep(HOLD);
  for (let i = 1; i <= 8; i++) {
    const p = [from[0] + ((to[0] - from[0]) * i) / 8, from[1] + ((to[1] - from[1]) * i) / 8].map(Math.round);
    await exec('xdotool', ['mousemove', ...at(p)], { env });
    await sleep(40);
  }
  await sleep(HOLD);
  await exec('xdotool', ['mouseup', '1'], { env });
}
async function pressEscape(env) {
  await exec('xdotool', ['keydown', 'Escape'], { env });
  await sleep(HOLD);
  await exec('xdotool', ['keyup', 'Escape'], { env });
}

const picturePath = async (driver) => {
  const found = await $$(driver, '.screen-picture');
  return found.length ? fileURLToPath(`file://${new URL(await found[0].getAttribute('src')).pathname}`) : null;
};
const answerText = (driver) =>
  driver.executeScript('const a = document.querySelector(".screen-answer-text"); return a ? a.textContent : null');
const buttonNamed = async (driver, label, scope = '') => until(async () => {
  for (const b of await $$(driver, `${scope} button`)) if ((await b.getText()).trim() === label) return b;
  return null;
}, 10000, `the button ${label}`);
const errorToasts = (driver) =>
  driver.executeScript('return [...document.querySelectorAll(".toast-error, .toast.error")].map((t) => t.textContent)');

test('the screen shortcut and a drag open the Screen view with the picture and its text', async ({ driver, env }) => {
  await passWelcome(driver);
  await until(async () => (await invoke(driver, 'hotkeys_failures', {})).ok?.failures?.length === 0, 10000, 'the shortcuts');
  await exec('xdotool', ['key', 'ctrl+alt+shift+space'], { env });
  await pickerOpen(env);
  await drag(env, [10, 20], [500, 200]);
  await until(async () => (await $(driver, '[data-testid="content"]').getAttribute('data-view')) === 'screen', 15000, 'the Screen view');
  const file = await until(() => picturePath(driver), 10000, 'the picture');
  fs.copyFileSync(file, path.join(artifacts, 'screen-region.png'));
  const png = decodePng(fs.readFileSync(file));
  assert.ok(Math.abs(png.width - 490) <= 2 && Math.abs(png.height - 180) <= 2, `${png.width} × ${png.height}`);
  assert.deepEqual(png.rgb(430, 140), [255, 0, 0], 'the red block where the window has it');
  assert.deepEqual(png.rgb(5, 5), [255, 255, 255], 'white paper around it');
  // the built-in recognition reads the picture by itself
  await until(async () => /INVOICE\s*4217/.test((await answerText(driver)) ?? ''), 30000, 'the recognised text');
  await screenshot(driver, 'screen-captured-ocr.png');
});

test('Escape in the region picker leaves the view as it was and says nothing', async ({ driver, env }) => {
  const before = await picturePath(driver);
  await (await buttonNamed(driver, 'Capture region')).click();
  await pickerOpen(env);
  await pressEscape(env);
  await pickerGone();
  await sleep(500);
  assert.equal(await picturePath(driver), before);
  assert.deepEqual(await errorToasts(driver), []);

  // what the view goes by: the bridge rejects with the kind of the failure, not only its words
  await driver.executeScript(`window.__cancelled = window.__HARLUM__.invoke('screen_capture', {})
    .then(() => null, (e) => ({ error: e instanceof Error, message: e.message, kind: e.kind }));`);
  await pickerOpen(env);
  await pressEscape(env);
  await pickerGone();
  assert.deepEqual(await driver.executeAsyncScript('window.__cancelled.then(arguments[0])'),
    { error: true, message: 'capture cancelled', kind: 'cancelled' });
});

test('a picker that fails for a reason of its own is told, not taken for a cancel', async ({ driver, env }) => {
  const before = await picturePath(driver);
  // another picker already holds the pointer, so the one the view starts cannot grab it
  const holder = spawn('maim', ['--select', '--format', 'png', path.join(env.HOME, 'held.png')], { env, stdio: 'ignore' });
  try {
    await pickerOpen(env);
    await (await buttonNamed(driver, 'Capture region')).click();
    let told = [];
    await until(async () => (told = await errorToasts(driver)).length > 0, 30000, 'the failure told');
    assert.match(told[0], /^The screen could not be captured: .*grab/i, JSON.stringify(told));
    assert.equal(await picturePath(driver), before);
    await screenshot(driver, 'screen-picker-failed.png');
  } finally {
    holder.kill('SIGTERM');
  }
  await pickerGone();
});

test('a preset question to a vision model streams its answer, with the picture sent, and Save note keeps it', async ({ driver, env }) => {
  const option = await until(() => $$(driver, `.screen-side option[value="${VISION}"]`).then((f) => f[0]), 10000, 'the vision model');
  await option.click();
  await (await buttonNamed(driver, 'Explain this', '.screen-prompts')).click();
  // part of the answer shows while it streams
  await until(async () => {
    const t = (await answerText(driver)) ?? '';
    return t.startsWith('The window') && t !== ANSWER;
  }, 60000, 'the streamed start of the answer');
  await screenshot(driver, 'screen-streaming.png');
  await until(async () => (await answerText(driver)) === ANSWER, 30000, 'the whole answer');
  const sent = JSON.parse(fs.readFileSync(requests, 'utf8').trim().split('\n').at(-1));
  const parts = sent.messages.at(-1).content;
  assert.ok(Math.abs(sent.temperature - 0.2) < 1e-6, `temperature ${sent.temperature}`);
  assert.ok(parts.some((p) => p.type === 'image_url' && p.image_url.url.startsWith('data:image/png;base64,')), 'the picture is sent');
  assert.ok(parts.some((p) => p.type === 'text' && p.text.startsWith('Explain what is shown here')), 'with the question');

  await (await buttonNamed(driver, 'Save note', '.screen-answer')).click();
  await toastSays(driver, 'Saved');
  const note = path.join(vaultDir(env), 'Inbox', 'From screen.md');
  await until(() => fs.existsSync(note), 5000, 'the note');
  assert.match(fs.readFileSync(note, 'utf8'), new RegExp(`# From screen\\n\\n${ANSWER.replace('.', '\\.')}\\n`));
  await screenshot(driver, 'screen-vision-answer.png');
});

test('the grab shortcut puts the text of a region on the clipboard and says so', async ({ env }) => {
  await exec('xdotool', ['key', 'ctrl+alt+shift+t'], { env });
  await pickerOpen(env);
  await drag(env, [10, 20], [475, 120]);
  let last = '';
  const clip = await until(async () => {
    const r = await exec('xclip', ['-o', '-selection', 'clipboard'], { env }).catch((e) => ({ stdout: `(${e.message})` }));
    last = r.stdout;
    return /INVOICE\s*4217/.test(r.stdout) ? r.stdout : null;
  }, 30000, 'the text on the clipboard').catch((e) => { throw new Error(`${e.message}; the clipboard holds ${JSON.stringify(last)}`); });
  assert.ok(clip);
  const seen = await until(async () => (await notifications(env)).find((n) => n.summary === 'Text copied'), 10000, 'the notification');
  assert.match(seen.body, /INVOICE/);
});

test('a picture that is gone says so where the answer would be, with no broken image and no Try again', async ({ driver, env }) => {
  // the note saved before opened Notes: back to the view, which opens without a picture
  await openView(driver, 'screen');
  const ocr = await until(() => $$(driver, '.screen-side option[value="apple-ocr"]').then((f) => f[0]), 10000, 'the OCR choice');
  await ocr.click();
  await until(() => $$(driver, '[data-testid="screen-text-only"]').then((f) => f.length > 0), 10000, 'the built-in text reading chosen');
  // a capture handed to the view whose file went before it was read, as the shortcut hands it
  const gone = path.join(env.HOME, 'gone.png');
  await driver.executeScript('window.__HARLUM__._emit("screen-captured", { path: arguments[0] })', gone);
  const failure = await until(() => $$(driver, '[data-testid="screen-failure"]').then((f) => f[0]), 30000, 'the failure');
  assert.equal(await failure.getText(), `${gone} does not exist.`);
  assert.equal((await $$(driver, '[data-testid="screen-failure"] [data-testid="retry"]')).length, 0, 'no Try again');
  await until(async () => (await $$(driver, 'img.screen-picture')).length === 0, 5000, 'the broken picture taken away');
  const drop = await until(() => $$(driver, '.screen-main [data-testid="dropzone"]').then((f) => f[0]), 5000, 'the drop zone');
  assert.match(await drop.getText(), /That picture cannot be opened/);
  await screenshot(driver, 'screen-picture-gone.png');
  // the command the page and other callers use says the same
  assert.equal((await invoke(driver, 'ocr_image', { path: gone })).err, `${gone} does not exist`);
});

const STOP_ITEM = 'Stop recording the screen';
const trayHas = async (env, bus, label) => (await tray.items(env, bus)).some((i) => i.label === label);

test('Studio records the screen while a phrase plays: a playable MP4, captions beside it and a note in Recordings', async ({ driver, env }) => {
  await openView(driver, 'studio');
  await (await buttonNamed(driver, 'Record screen', '.segmented')).click();
  await (await buttonNamed(driver, 'Record', '[data-testid="record-card"]')).click();
  await until(() => $$(driver, '[data-testid="record-timer"]').then((f) => f.length > 0), 45000, 'the recording to start');
  const bus = await until(() => tray.findMenu(env), 5000, 'the menu-bar menu');
  await until(() => trayHas(env, bus, STOP_ITEM), 5000, 'the menu-bar stop item');
  await play(env, phrase);
  const timer = async () => {
    const [m, sec] = (await $(driver, '[data-testid="record-timer"]').getText()).split(':').map(Number);
    return m * 60 + sec;
  };
  await until(async () => (await timer()) >= 4, 30000, 'the timer to run');
  await screenshot(driver, 'studio-screen-recording.png');
  await (await buttonNamed(driver, 'Stop', '[data-testid="record-card"]')).click();

  const recordings = path.join(vaultDir(env), 'Recordings');
  const video = await until(() => fs.readdirSync(recordings).find((f) => f.endsWith(' Screen recording.mp4')), 30000, 'the MP4');
  await toastSays(driver, `Saved to Recordings · ${video}`);
  await until(async () => !(await trayHas(env, bus, STOP_ITEM)), 5000, 'the stop item to go');
  const probe = JSON.parse((await exec('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json',
    path.join(recordings, video)])).stdout);
  const codecs = probe.streams.map((s) => s.codec_name).sort();
  assert.deepEqual(codecs, ['aac', 'h264']);
  assert.ok(Number(probe.format.duration) >= 4, `lasts ${probe.format.duration} s`);

  // captions with the same name, holding words of the phrase
  const srt = path.join(recordings, video.replace(/\.mp4$/, '.srt'));
  await until(() => fs.existsSync(srt), 120000, 'the captions beside the video');
  const heard = fs.readFileSync(srt, 'utf8').toLowerCase();
  const words = PHRASE.split(' ').filter((w) => w.length > 3 && heard.includes(w));
  assert.ok(words.length >= 2, `the captions hold words of the phrase: ${heard}`);
  await until(() => $$(driver, '[data-testid="record-saved"]').then((f) => f.length > 0), 10000, 'the saved card');
  await until(() => $$(driver, '[data-testid="record-busy"]').then((f) => f.length === 0), 30000, 'the work to end');
  await screenshot(driver, 'studio-screen-recorded.png');
  await driver.executeScript('document.querySelector(\'[data-testid="record-transcript"]\').scrollIntoView()');
  await screenshot(driver, 'studio-screen-transcript.png');

  await (await buttonNamed(driver, 'Save note', '[data-testid="record-transcript"]')).click();
  await toastSays(driver, 'Saved to Notes → Recordings');
  const note = path.join(recordings, video.replace(/\.mp4$/, '.md'));
  await until(() => fs.existsSync(note), 5000, 'the note');
  const body = fs.readFileSync(note, 'utf8');
  assert.ok(body.includes(`Recording: ${path.join(recordings, video)}`), body);
  assert.ok(body.includes(`Captions: ${srt}`), body);
  assert.match(body, /## Transcript\n\n\S/);
}, 240000);

run({ beforeApp });
