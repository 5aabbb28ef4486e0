// The Read-aloud view in the real window: speaking with the system voices on a private sound
// server, the highlight following the part being played, stopping by a click, saving as audio.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { test, run, until, sleep, exec, artifacts } from './lib/harness.mjs';
import { screenshot } from './lib/page.mjs';

const $ = (driver, css) => driver.findElement(By.css(css));
const exists = (driver, css) => driver.findElements(By.css(css)).then((found) => found.length > 0);
let sound = null;  // { socket, recording, recorder }

// A PulseAudio daemon of this test with a null sink; the program plays into it.
async function privateSound(env) {
  const dir = path.join(env.HOME, 'pulse');
  fs.mkdirSync(path.join(dir, 'home'), { recursive: true });
  const socket = path.join(dir, 'native');
  const daemon = spawn('pulseaudio', ['--daemonize=no', '-n', '--exit-idle-time=-1', '--disable-shm=yes', '--use-pid-file=no',
    '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`, '-L', 'module-null-sink sink_name=harlum_out'],
  { env: { ...env, XDG_RUNTIME_DIR: dir, HOME: path.join(dir, 'home') }, stdio: 'ignore' });
  env.PULSE_SERVER = `unix:${socket}`;
  await until(() => exec('pactl', ['set-default-sink', 'harlum_out'], { env }).then(() => true, () => false), 10000, 'the sound server');
  sound = { env, recording: path.join(env.HOME, 'heard.wav') };
  // a part file an earlier run left behind: its name carries the pid of a process that has ended
  fs.mkdirSync(path.join(env.XDG_RUNTIME_DIR, 'harlum'), { recursive: true, mode: 0o700 });
  const ended = spawnSync('true').pid;
  fs.writeFileSync(path.join(env.XDG_RUNTIME_DIR, 'harlum', `read-old1-0-120000000-${ended}.part.wav`), 'RIFF');
  // the first start of the page goes straight to the frame
  const settings = path.join(env.XDG_CONFIG_HOME, 'app.harlum.desktop', 'settings.json');
  fs.mkdirSync(path.dirname(settings), { recursive: true });
  fs.writeFileSync(settings, JSON.stringify({ onboarded: true, theme_light_v3: true }));
  return daemon;
}

async function rms(file) {
  const r = await exec('sox', [file, '-n', 'stat']).catch((e) => e);
  const m = /RMS\s+amplitude:\s+([\d.]+)/.exec(r.stderr || '');
  return m ? Number(m[1]) : 0;
}

const readFiles = (env) => fs.readdirSync(path.join(env.XDG_RUNTIME_DIR, 'harlum')).filter((f) => f.startsWith('read-'));

async function typeText(driver, text) {
  const area = await until(() => driver.findElements(By.css('textarea.read-text')).then((f) => f[0]), 5000, 'the text field');
  await area.click();
  await area.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  // the keys may still be on their way: the text goes in once they have emptied the field
  await until(() => driver.executeScript('return arguments[0].value === ""', area), 5000, 'the emptied field');
  // typed line feeds do not reach the field through the driver: paragraphs are put in as one input
  await driver.executeScript(`const el = arguments[0];
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, arguments[1]);
    el.dispatchEvent(new Event('input', { bubbles: true }));`, area, text);
}

test('three paragraphs are spoken with the system voices, the highlight moving 0, 1, 2', async ({ driver, env }) => {
  await until(() => exists(driver, '.rail-item[data-view="readaloud"]'), 15000, 'the rail');
  await $(driver, '.rail-item[data-view="readaloud"]').click();
  await until(() => exists(driver, '.readaloud'), 5000, 'the view');
  assert.deepEqual(readFiles(env), [], 'leftovers of an earlier run are gone at start-up');
  assert.equal(await $(driver, '.readaloud .page-title').getText(), 'Every voice, on this computer.');
  await typeText(driver, 'The first paragraph is read aloud now.\n\nThen comes the second paragraph of this text.\n\nAnd the third one ends it.');
  const hint = () => $(driver, '.readaloud-actions .field-hint').getText();
  await until(async () => /^21 words · ≈1 min$/.test(await hint()), 5000, 'the word count').catch(() => {});
  assert.match(await hint(), /^21 words · ≈1 min$/);
  await screenshot(driver, 'readaloud-view.png');

  const recorder = spawn('parec', ['--device=harlum_out.monitor', '--file-format=wav', sound.recording], { env, stdio: 'ignore' });
  // recording once sound (silence for now) lands past the header
  await until(() => fs.existsSync(sound.recording) && fs.statSync(sound.recording).size > 1024, 15000, 'the recorder');
  await $(driver, '.readaloud-actions .primary').click();
  const seen = [];
  const started = Date.now();
  while (Date.now() - started < 30000) {
    const now = await driver.executeScript(
      'const v = document.querySelector(".read-view"); if (!v) return null; return [...v.querySelectorAll(".read-part")].findIndex((p) => p.classList.contains("now"));');
    if (now !== null && now >= 0 && seen[seen.length - 1] !== now) {
      seen.push(now);
      if (now === 1) await screenshot(driver, 'readaloud-highlight.png');
    }
    if (seen.length > 0 && now === null) break;  // the text field is back: the job is done
    await sleep(40);
  }
  recorder.kill('SIGINT');
  await new Promise((r) => recorder.on('exit', r));
  assert.deepEqual(seen, [0, 1, 2]);
  assert.ok((await rms(sound.recording)) > 0.005, 'the sink heard the speech');
  assert.equal(await $(driver, '.reader-status').getText().then((t) => t.startsWith('Finished')), true);
});

test('a click on the text being read stops it, and its sound files are gone', async ({ driver, env }) => {
  await typeText(driver, 'One paragraph to stop while it is being read aloud slowly and at length.\n\nAnother paragraph that never needs to be heard at all.\n\nAnd a third.');
  await $(driver, '.readaloud-actions .primary').click();
  const view = await until(() => driver.findElements(By.css('.read-view')).then((f) => f[0]), 15000, 'the read view');
  assert.ok(readFiles(env).length > 0, 'parts were made');
  await view.click();
  await until(() => exists(driver, 'textarea.read-text'), 3000, 'the text field again');
  assert.match(await $(driver, 'textarea.read-text').getAttribute('value'), /^One paragraph to stop/);
  await until(() => readFiles(env).length === 0, 5000, 'the part files to go');
  assert.equal(await exists(driver, '.reader-bar'), false);
});

test('"Save as audio" writes a WAV into the vault\'s Attachments', async ({ driver, env }) => {
  await typeText(driver, 'Saved words for later listening');
  await driver.findElement(By.xpath('//button[contains(., "Save as audio")]')).click();
  const toast = await until(() => driver.findElements(By.css('.toast')).then((f) => f[0]), 10000, 'the toast');
  assert.match(await toast.getAttribute('textContent'), /Saved to your vault's Attachments/);
  const dir = path.join(env.HOME, 'Documents', 'Harlum Vault', 'Attachments');
  const alt = path.join(env.HOME, 'Harlum Vault', 'Attachments');
  const folder = fs.existsSync(dir) ? dir : alt;
  const saved = fs.readdirSync(folder).filter((f) => f.endsWith(' Saved words for later listening.wav'));
  assert.equal(saved.length, 1);
  assert.ok((await rms(path.join(folder, saved[0]))) > 0.01);
  await screenshot(driver, 'readaloud-saved.png');
});

run({ beforeApp: privateSound });
