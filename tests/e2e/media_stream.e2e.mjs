// Long and large media of the vault in the real window: a 2-hour voice memo (a 230 MB WAV) and a
// note embedding an MP4 of several hundred MB, both made at run time. They play at once, the page
// keeps answering while they load and play, and the memory of Harlum and its WebKit processes
// stays near where it started, also after the note is opened and left three times.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { exec, test, run, until } from './lib/harness.mjs';
import { $, $$, screenshot, seedSettings, vaultDir } from './lib/page.mjs';
import { startPulse } from './lib/audio.mjs';

const MB = 1024 * 1024;

// 7200 s of 16 kHz mono 16-bit sound (a quiet tone), written a second at a time.
function longWav(file, seconds) {
  const rate = 16000;
  const head = Buffer.alloc(44);
  const bytes = seconds * rate * 2;
  head.write('RIFF', 0); head.writeUInt32LE(36 + bytes, 4); head.write('WAVEfmt ', 8); head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20); head.writeUInt16LE(1, 22); head.writeUInt32LE(rate, 24); head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32); head.writeUInt16LE(16, 34); head.write('data', 36); head.writeUInt32LE(bytes, 40);
  const second = Buffer.alloc(rate * 2);
  for (let i = 0; i < rate; i++) second.writeInt16LE(Math.round(3000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, head);
  for (let s = 0; s < seconds; s++) fs.writeSync(fd, second);
  fs.closeSync(fd);
}

// A 1280x720 H.264/AAC MP4 of about two minutes at 20 Mbit/s (over 300 MB): 4 s of noisy test
// pattern encoded once, then copied 32 times over into one file. The rate is one a busy machine
// still decodes as it plays; the size is what the stream has to carry.
async function bigMp4(file, scratch) {
  const piece = path.join(scratch, 'piece.mp4');
  await exec('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1280x720:rate=25,noise=alls=40:allf=t',
    '-f', 'lavfi', '-i', 'sine=frequency=330', '-t', '4', '-c:v', 'libx264', '-preset', 'ultrafast', '-b:v', '20M',
    '-maxrate', '20M', '-bufsize', '10M', '-pix_fmt', 'yuv420p', '-c:a', 'aac', piece]);
  await exec('ffmpeg', ['-v', 'error', '-y', '-stream_loop', '31', '-i', piece, '-c', 'copy', '-movflags', '+faststart', file]);
  fs.rmSync(piece);
}

let bigBytes = 0;

async function beforeApp(env) {
  seedSettings(env, { prestage_engines: false });
  const vault = vaultDir(env);
  for (const folder of ['Inbox', 'Attachments', 'Recordings']) fs.mkdirSync(path.join(vault, folder), { recursive: true });
  longWav(path.join(vault, 'Attachments', 'Two hours.wav'), 7200);
  fs.writeFileSync(path.join(vault, 'Inbox', 'Long memo.md'), '# Long memo\n\n![Board meeting](Attachments/Two%20hours.wav)\n');
  const big = path.join(vault, 'Recordings', 'big.mp4');
  await bigMp4(big, env.HOME);
  bigBytes = fs.statSync(big).size;
  fs.writeFileSync(path.join(vault, 'Inbox', 'Big video.md'), '# Big video\n\n<video controls width="640" src="../Recordings/big.mp4"></video>\n');
  fs.writeFileSync(path.join(vault, 'Inbox', 'Plain.md'), '# Plain\n\nnothing to play here\n');
  longWav(path.join(vault, 'Attachments', 'short.wav'), 1);
  fs.writeFileSync(path.join(vault, 'Inbox', 'Warm.md'), '# Warm\n\n<audio controls src="../Attachments/short.wav"></audio>\n');
  return startPulse(env, env.HOME);
}

// The proportional memory of Harlum and every process under it (WebKit's web and network processes).
async function memory(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    const { stdout } = await exec('pgrep', ['-P', String(all[i])]).catch(() => ({ stdout: '' }));
    all.push(...stdout.split('\n').filter(Boolean).map(Number));
  }
  let kb = 0;
  const parts = [];
  for (const p of all) {
    try {
      const own = Number(/^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
      kb += own;
      parts.push(`${fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim()} ${Math.round(own / 1024)}`);
    } catch {}
  }
  memory.parts = parts.join(', ');
  return kb * 1024;
}

// The longest time the page's own scripts went without a turn since the watch began (or last read).
async function watchStalls(driver) {
  await driver.executeScript(`
    if (window.__stalls) return;
    window.__stalls = { worst: 0, last: performance.now() };
    setInterval(() => {
      const now = performance.now();
      window.__stalls.worst = Math.max(window.__stalls.worst, now - window.__stalls.last - 50);
      window.__stalls.last = now;
    }, 50);`);
}
const worstStall = (driver) => driver.executeScript('const w = window.__stalls.worst; window.__stalls.worst = 0; return w;');

async function openNote(driver, rel) {
  if (!(await $$(driver, '.side-row.note')).length) {
    const rail = await until(() => $$(driver, '.rail-item[data-view="notes"]').then((f) => f[0]), 15000, 'the rail');
    await rail.click();
  }
  const row = await until(() => $$(driver, `.side-row.note[data-rel="${rel}"]`).then((f) => f[0]), 10000, `${rel} in the list`);
  await row.click();
  await until(async () => (await $$(driver, '.notes-title')).length > 0, 5000, 'the open note');
  if (!(await $$(driver, '[data-testid="notes-read"]')).length) await (await driver.findElement(By.xpath('//div[@aria-label="Mode"]/button[.="read"]'))).click();
  await until(() => $$(driver, '[data-testid="notes-read"]').then((f) => f.length > 0), 5000, 'reading mode');
}

// The first sound ever played under a home makes GStreamer scan its plugins, once for good;
// that is not what is measured here, so a short sound is loaded first.
let warmed = false;
async function warmUp(driver) {
  if (warmed) return;
  await openNote(driver, 'Inbox/Warm.md');
  await driver.manage().setTimeouts({ script: 200000 });
  const warm = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const started = Date.now();
    const wait = () => {
      const el = document.querySelector('[data-testid="notes-read"] audio');
      if (el && (el.readyState >= 1 || el.error)) return done(el.error ? el.error.code : el.duration);
      if (Date.now() - started > 60000) return done('timeout');
      setTimeout(wait, 50);
    };
    wait();`);
  assert.ok(warm > 0.5, `the short sound loads: ${warm}`);
  warmed = true;
}

const seconds = (clock) => clock.split(':').reduce((t, part) => t * 60 + Number(part), 0);
const note = (line) => console.log(`# ${line}`);

test('a 2-hour memo plays within moments of Play, shows that it waits, and the page keeps answering', async ({ driver, harlumPid }) => {
  await warmUp(driver);
  await openNote(driver, 'Inbox/Plain.md');
  await watchStalls(driver);
  const before = await memory(harlumPid);
  await openNote(driver, 'Inbox/Long memo.md');
  const clock = () => $(driver, '.memo .memo-time').then((e) => e.getText());
  await until(async () => seconds(await clock()) === 7200, 20000, 'the memo\'s length, 120:00');
  await worstStall(driver);
  const pressed = Date.now();
  await (await $(driver, '.memo-play')).click();
  // until the sound starts the control says it waits; then the clock moves
  let sawWaiting = false;
  await until(async () => {
    const busy = await $(driver, '.memo-play').then((b) => b.getAttribute('aria-busy'));
    if (busy === 'true') sawWaiting = true;
    return seconds(await clock()) >= 1;
  }, 20000, 'the clock moving');
  const toPlay = Date.now() - pressed;
  note(`2-hour memo: clock at 0:01 ${toPlay} ms after Play`);
  // the first second of sound takes one second; the rest is the wait, which is to be short
  assert.ok(toPlay < 6000, `the clock moved ${toPlay} ms after Play`);
  assert.ok(sawWaiting || toPlay < 1500, 'a wait the user could see was shown as one');
  let peak = 0;
  const end = Date.now() + 5000;
  while (Date.now() < end) peak = Math.max(peak, await memory(harlumPid));
  const stall = await worstStall(driver);
  note(`2-hour memo: memory ${Math.round(before / MB)} MB before, at most ${Math.round(peak / MB)} MB playing; worst page stall ${Math.round(stall)} ms`);
  assert.ok(stall < 1000, `the page went ${stall} ms without answering`);
  assert.ok(peak - before < 300 * MB, `memory rose by ${Math.round((peak - before) / MB)} MB`);
  assert.equal(await $(driver, '.memo-play').then((b) => b.getAttribute('title')), 'Pause');
  await screenshot(driver, 'long-memo-playing.png');
  await (await $(driver, '.memo-play')).click();
  await openNote(driver, 'Inbox/Plain.md');
});

test('a note embedding a video of hundreds of MB plays each time it is opened, and leaving it gives the memory back', async ({ driver, harlumPid }) => {
  assert.ok(bigBytes > 250 * MB, `the video is ${Math.round(bigBytes / MB)} MB`);
  await warmUp(driver);
  await openNote(driver, 'Inbox/Plain.md');
  await watchStalls(driver);
  const start = await memory(harlumPid);
  let peak = start;
  let peakParts = memory.parts;
  let worst = 0;
  for (let round = 1; round <= 3; round++) {
    await worstStall(driver);
    const opened = Date.now();
    await openNote(driver, 'Inbox/Big video.md');
    await driver.manage().setTimeouts({ script: 200000 });
    const state = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      let el = null;
      const started = Date.now();
      const wait = () => {
        el = el ?? document.querySelector('[data-testid="notes-read"] video');
        if (!el && Date.now() - started < 60000) return setTimeout(wait, 50);
        if (!el || el.error || Date.now() - started > 60000) return done({ error: el.error?.code ?? 'timeout', src: el.src, network: el.networkState, ready: el.readyState });
        if (!el.src || el.readyState < 1) return setTimeout(wait, 50);
        el.play().then(() => {
          const moving = () => {
            if (el.currentTime > 1.5) return done({ time: el.currentTime, length: el.duration, width: el.videoWidth, src: el.src });
            if (el.error || Date.now() - started > 60000) return done({ error: el.error?.code ?? 'stuck', time: el.currentTime, ready: el.readyState, network: el.networkState, paused: el.paused, buffered: el.buffered.length ? el.buffered.end(0) : -1 });
            setTimeout(moving, 50);
          };
          moving();
        }, (e) => done({ error: e.name }));
      };
      wait();`);
    const toPlay = Date.now() - opened;
    assert.equal(state.error, undefined, `round ${round}: ${JSON.stringify(state)}`);
    assert.ok(state.length > 120 && state.length < 135, `round ${round}: the video knows its length: ${JSON.stringify(state)}`);
    assert.equal(state.width, 1280);
    assert.match(state.src, /^http:\/\/127\.0\.0\.1:\d+\//);
    // media may come from the stream's origin alone, and the policy does not carry its secret
    const policy = await driver.executeScript('return document.querySelector(\'meta[http-equiv="Content-Security-Policy"]\')?.content');
    assert.equal(policy, `media-src ${new URL(state.src).origin}`);
    if (round === 1) {
      // a loopback server of someone else's: the page's players never reach it
      let asked = 0;
      const other = http.createServer((req, res) => { asked++; res.writeHead(404).end(); });
      await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
      const error = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const a = document.createElement('audio');
        a.onerror = () => done(a.error.code);
        setTimeout(() => done('no answer'), 10000);
        a.src = arguments[0];
        document.body.append(a);`, `http://127.0.0.1:${other.address().port}/elsewhere.wav`);
      other.close();
      assert.equal(asked, 0, `a player reached another loopback server (${error})`);
    }
    // it plays on for a while, watched
    const end = Date.now() + 4000;
    while (Date.now() < end) {
      const now = await memory(harlumPid);
      if (now > peak) [peak, peakParts] = [now, memory.parts];
    }
    const stall = await worstStall(driver);
    worst = Math.max(worst, stall);
    note(`big video, round ${round}: playing ${toPlay} ms after the note was opened; worst page stall ${Math.round(stall)} ms`);
    if (round === 1) await screenshot(driver, 'big-video-playing.png');
    await openNote(driver, 'Inbox/Plain.md');
  }
  // what the players held goes once they are gone (WebKit hands memory back in its own time)
  let after = 0;
  await until(async () => (after = await memory(harlumPid)) - start < 100 * MB, 30000, 'the memory given back').catch(() => {});
  note(`big video (${Math.round(bigBytes / MB)} MB): memory ${Math.round(start / MB)} MB before, at most ${Math.round(peak / MB)} MB playing (${peakParts}), ${Math.round(after / MB)} MB after three visits (${memory.parts})`);
  assert.ok(worst < 1000, `the page went ${worst} ms without answering`);
  assert.ok(peak - start < 300 * MB, `memory rose by ${Math.round((peak - start) / MB)} MB while playing`);
  assert.ok(after - start < 100 * MB, `memory stayed ${Math.round((after - start) / MB)} MB above the start after leaving`);
}, 240000);

run({ beforeApp });
