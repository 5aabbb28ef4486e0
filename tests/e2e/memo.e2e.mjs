// Sound in notes in the real window: a voice memo recorded from a note (a private PulseAudio hears
// a flite phrase; the memo lands in the vault's Attachments folder and its player draws peaks), memos
// played, paused and played to their end, and the audio and video a note embeds from the vault.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { exec, sleep, test, run, until } from './lib/harness.mjs';
import { $, $$, screenshot, seedSettings, vaultDir } from './lib/page.mjs';
import { play, spokenWav, startPulse } from './lib/audio.mjs';

let phrase;

async function beforeApp(env) {
  seedSettings(env, { prestage_engines: false });
  const inbox = path.join(vaultDir(env), 'Inbox');
  fs.mkdirSync(inbox, { recursive: true });
  fs.writeFileSync(path.join(inbox, 'Call.md'), '# Call\n\nnotes from the call\n');
  phrase = await spokenWav(env.HOME, 'remember to send the contract on friday', 'phrase');
  // A memo line whose file is no sound we can read: a WAV head declaring 65,535 channels.
  const attachments = path.join(vaultDir(env), 'Attachments');
  fs.mkdirSync(attachments, { recursive: true });
  const head = Buffer.alloc(44);
  head.write('RIFF', 0); head.writeUInt32LE(36 + 1024, 4); head.write('WAVEfmt ', 8); head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20); head.writeUInt16LE(65535, 22); head.writeUInt32LE(8000, 24); head.writeUInt32LE(8000 * 65535 * 2, 28);
  head.writeUInt16LE(65534, 32); head.writeUInt16LE(16, 34); head.write('data', 36); head.writeUInt32LE(1024, 40);
  fs.writeFileSync(path.join(attachments, 'broken.wav'), Buffer.concat([head, Buffer.alloc(1024)]));
  fs.writeFileSync(path.join(inbox, 'Broken.md'), '# Broken\n\n![Voice memo · 0:03](Attachments/broken.wav)\n');
  // a memo put into the vault by hand, long enough to pause halfway
  const placed = await spokenWav(env.HOME, 'the quarterly numbers are in and the budget meeting moves to thursday afternoon at three', 'placed');
  fs.copyFileSync(placed, path.join(attachments, 'memo.wav'));
  fs.writeFileSync(path.join(inbox, 'Placed.md'), '# Placed\n\n![Voice memo](Attachments/memo.wav)\n');
  // what Harlum itself writes into the vault: a read-aloud WAV and an H.264/AAC screen recording
  await exec('espeak-ng', ['-w', path.join(attachments, 'Read aloud 2026-12-17.wav'), 'this is the page read aloud, sentence by sentence']);
  const recordings = path.join(vaultDir(env), 'Recordings');
  fs.mkdirSync(recordings, { recursive: true });
  await exec('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-f', 'lavfi', '-i', 'sine=frequency=440',
    '-t', '6', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-movflags', '+faststart',
    path.join(recordings, '2026-12-17 10.00.00 Screen recording.mp4')]);
  fs.writeFileSync(path.join(inbox, 'Media.md'), '# Media\n\n<audio controls src="../Attachments/Read aloud 2026-12-17.wav"></audio>\n\n' +
    '<video controls width="320" src="../Recordings/2026-12-17%2010.00.00%20Screen%20recording.mp4"></video>\n');
  return startPulse(env, env.HOME);
}

const seconds = (clock) => clock.split(':').reduce((t, part) => t * 60 + Number(part), 0);

async function openNote(driver, rel) {
  const row = await until(() => $$(driver, `.side-row.note[data-rel="${rel}"]`).then((f) => f[0]), 10000, `${rel} in the list`);
  await row.click();
  await until(async () => (await $$(driver, '.notes-title')).length > 0, 5000, 'the open note');
  if (!(await $$(driver, '[data-testid="notes-read"]')).length) await (await driver.findElement(By.xpath('//div[@aria-label="Mode"]/button[.="read"]'))).click();
  await until(() => $$(driver, '[data-testid="notes-read"]').then((f) => f.length > 0), 5000, 'reading mode');
}

// The open note's memo player: Play turns the button to Pause while the clock and the waveform's
// progress move; Pause holds both. Answers the clock and the bars played when paused.
async function playAndPause(driver) {
  const button = () => $(driver, '.memo-play').then((b) => b.getAttribute('title'));
  const clock = () => $(driver, '.memo .memo-time').then((e) => e.getText());
  const played = () => driver.executeScript('return document.querySelectorAll(".memo .waveform span.played").length');
  await until(async () => seconds(await clock()) > 0, 10000, 'the memo\'s length');
  await (await $(driver, '.memo-play')).click();
  await until(async () => (await button()) === 'Pause', 5000, 'the Pause button');
  await until(async () => seconds(await clock()) >= 1 && (await played()) > 2, 10000, 'the clock and the waveform moving');
  await screenshot(driver, 'memo-playing.png');
  await (await $(driver, '.memo-play')).click();
  await until(async () => (await button()) === 'Play', 5000, 'the Play button');
  const held = [await clock(), await played()];
  await sleep(1500);
  assert.deepEqual([await clock(), await played()], held, 'paused, the clock and the waveform hold');
  assert.doesNotMatch(await $(driver, '.memo-name').then((e) => e.getText()), /missing/);
  return held;
}

// Waits for the playback's end (the button back to Play) as a listener would: while the clock
// moves, however slowly a busy machine plays, and no longer than a minute on one second of it.
// The memo's length only bounds the whole wait, generously.
async function playedToTheEnd(driver, length) {
  const state = () => driver.executeScript(`const m = document.querySelector('.memo');
    return [m.querySelector('.memo-play').title, m.querySelector('.memo-time').textContent]`);
  let last = null;
  let moved = Date.now();
  await until(async () => {
    const [title, clock] = await state();
    if (title === 'Play') return true;
    if (clock !== last) [last, moved] = [clock, Date.now()];
    if (Date.now() - moved > 60000) throw new Error(`the playback stood still at ${clock} of ${length} for a minute`);
    return false;
  }, (seconds(length) + 15) * 3000, 'the end');
}

test('a memo recorded in a note is saved, embedded and drawn', async ({ driver, env }) => {
  const rail = await until(() => $$(driver, '.rail-item[data-view="notes"]').then((f) => f[0]), 15000, 'the rail');
  await rail.click();
  const row = await until(() => $$(driver, '.side-row.note[data-rel="Inbox/Call.md"]').then((f) => f[0]), 10000, 'the note in the list');
  await row.click();
  await until(async () => (await $$(driver, '.notes-title')).length > 0, 5000, 'the open note');
  await (await $(driver, 'button[title="Record a voice memo"]')).click();
  await until(() => $$(driver, '.memo-caption').then((f) => f.length > 0), 10000, 'the recorder bar');
  await play(env, phrase);
  await screenshot(driver, 'memo-recording.png');
  await (await driver.findElement(By.xpath('//button[normalize-space(.)="Save"]'))).click();
  const attachments = path.join(vaultDir(env), 'Attachments');
  await until(() => fs.existsSync(attachments) && fs.readdirSync(attachments).some((f) => f.endsWith(' Call.wav')), 10000, 'the memo file');
  await until(() => fs.readFileSync(path.join(vaultDir(env), 'Inbox/Call.md'), 'utf8').includes('Attachments/'), 5000, 'the memo in the note');
  await until(() => $$(driver, '.waveform').then((f) => f.length > 0), 10000, 'the memo player');
  const widths = () => driver.executeScript('return [...document.querySelectorAll(".waveform span")].map((s) => s.getBoundingClientRect().width)');
  const bars = await until(async () => {
    const w = await widths();
    return w.length === 96 && w.every((x) => x > 0.5) && w;
  }, 10000, 'every peak drawn').catch(() => widths());
  assert.equal(bars.length, 96);
  assert.ok(bars.every((w) => w > 0.5), `every peak is drawn: ${bars.slice(0, 4)}`);
  await screenshot(driver, 'memo-saved.png');
  const errors = await $$(driver, '.toast.error');
  assert.equal(errors.length, 0);
  // the memo just recorded plays back
  await playAndPause(driver);
});

test('a memo placed in the vault plays from its start, pauses, plays on and returns to 0 at its end', async ({ driver }) => {
  await openNote(driver, 'Inbox/Placed.md');
  const length = await until(() => $(driver, '.memo .memo-time').then((e) => e.getText()).then((t) => seconds(t) > 0 && t), 10000, 'the length');
  const [clock] = await playAndPause(driver);
  assert.ok(seconds(clock) < seconds(length), `${clock} of ${length}`);
  // playing on ends at the memo's end: the button is Play again and the clock shows the length
  await (await $(driver, '.memo-play')).click();
  await until(async () => (await $(driver, '.memo-play').then((b) => b.getAttribute('title'))) === 'Pause', 5000, 'playing on');
  await playedToTheEnd(driver, length);
  assert.equal(await $(driver, '.memo .memo-time').then((e) => e.getText()), length);
  assert.ok(await driver.executeScript('return document.querySelectorAll(".memo .waveform span.played").length') <= 1, 'the progress is back at 0');
  assert.equal(await $(driver, '.memo-name').then((e) => e.getText()), 'Voice memo');
}, 120000);

test('audio and video a note embeds from the vault play', async ({ driver }) => {
  await openNote(driver, 'Inbox/Media.md');
  for (const tag of ['audio', 'video']) {
    const state = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const el = document.querySelector('[data-testid="notes-read"] ${tag}');
      const started = Date.now();
      const wait = () => {
        if (el.error || Date.now() - started > 20000) return done({ error: el.error?.code ?? 'timeout', src: el.src, network: el.networkState });
        if (!el.src || el.readyState < 1) return setTimeout(wait, 100);
        el.play().then(() => {
          const moving = () => {
            if (el.currentTime > 0.5) { el.pause(); return done({ time: el.currentTime, length: el.duration, width: el.videoWidth ?? 0, src: el.src }); }
            if (el.error || Date.now() - started > 20000) return done({ error: el.error?.code ?? 'stuck', time: el.currentTime });
            setTimeout(moving, 100);
          };
          moving();
        }, (e) => done({ error: e.name }));
      };
      wait();`);
    assert.equal(state.error, undefined, `${tag}: ${JSON.stringify(state)}`);
    assert.ok(state.time > 0.5, `${tag} time moves: ${JSON.stringify(state)}`);
    assert.ok(state.length > 2 && state.length < 8, `${tag} knows its length: ${JSON.stringify(state)}`);
    if (tag === 'video') assert.equal(state.width, 320, 'the video\'s pictures are decoded');
  }
  await sleep(1500);
  await screenshot(driver, 'note-media.png');
});

test('a memo whose file is no sound says so in the words every reader gives, after its name', async ({ driver }) => {
  const row = await until(() => $$(driver, '.side-row.note[data-rel="Inbox/Broken.md"]').then((f) => f[0]), 10000, 'the note in the list');
  await row.click();
  const name = await until(async () => {
    const names = await $$(driver, '.memo-name');
    const text = names.length ? await names[0].getText() : '';
    return text.includes('this file') && text;
  }, 10000, 'the memo player with its sentence');
  assert.equal(name, 'Voice memo · 0:03: this file has no audio track we can read');
  assert.equal(await (await $(driver, '.memo-play')).isEnabled(), false);
  await screenshot(driver, 'memo-unreadable.png');
});

run({ beforeApp });
