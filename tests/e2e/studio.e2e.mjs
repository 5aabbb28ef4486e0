// Studio in the real window: a spoken recording chosen in the GTK open dialog is transcribed by
// the built-in recogniser; SRT, CSV and Word exports written through the save dialog match the
// page's own exporters; a meeting records what a private PulseAudio plays, is transcribed when it
// stops, and the real llama-server with the tiny random-weight model writes its summary, saved as
// a Meetings note; speaker labels come from a stand-in diarization program and name a voice
// enrolled through the prompt and the open dialog; a fake "zoom" process brings the call chip and
// a notice (dunst); the audio tools run on stand-in engine programs (the speech engine pack's
// programs cannot be had here); the menu bar hands Studio its tabs.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { By } from 'selenium-webdriver';
import { test, run, until, exec, repo, artifacts, invoke, opened } from './lib/harness.mjs';
import { startDunst, notifications } from './lib/notices.mjs';
import { $, $$, dataDir, openView, screenshot, seedSettings, toastSays, vaultDir } from './lib/page.mjs';
import { play, spokenWav, startPulse } from './lib/audio.mjs';
import * as tray from './lib/tray.mjs';
import { pickInDialog, saveInDialog } from './lib/dialogs.mjs';

const cache = process.env.HARLUM_SETUP_CACHE || '/var/cache/harlum-setup';
const LLAMA = path.join(cache, 'llama');
// every answer of the random-weight model is its full length, slow on a busy machine
const ANSWER_MS = 300000;

// Stand-in for the engine pack's denoiser and separator: copies the input at half volume with sox.
const TOOL_STAND_IN = `#!/bin/sh
for a in "$@"; do
  case "$a" in
    --input-wav=*) in=\${a#--input-wav=};;
    --output-wav=*|--output-vocals-wav=*) out1=\${a#*-wav=};;
    --output-accompaniment-wav=*) out2=\${a#*-wav=};;
  esac
done
sox "$in" "$out1" vol 0.5 || exit 1
if [ -n "$out2" ]; then sox "$in" "$out2" vol 0.5 || exit 1; fi
`;

let talk;
let phrase;
let ada;
let two;
let exporters;

function installPacks(env) {
  const packs = path.join(dataDir(env), 'packs');
  const lay = (id, files = {}) => {
    const dir = path.join(packs, id);
    for (const [name, content] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
      if (content.link) fs.symlinkSync(content.link, path.join(dir, name));
      else fs.writeFileSync(path.join(dir, name), content.text, { mode: content.mode ?? 0o644 });
    }
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, '.installed'), '2026-12-14T00:00:00Z');
  };
  lay('engine.llama', { 'llama-server': { link: path.join(LLAMA, 'bin', 'llama-server') } });
  lay('model.qwen35-0.8b', { 'tiny-random.gguf': { link: path.join(LLAMA, 'tiny-random.gguf') } });
  lay('engine.sherpa', {
    'bin/sherpa-onnx-offline-denoiser': { text: TOOL_STAND_IN, mode: 0o755 },
    'bin/sherpa-onnx-offline-source-separation': { text: TOOL_STAND_IN, mode: 0o755 },
  });
  lay('model.pyannote-seg', { 'content/model.onnx': { text: 'stand-in' } });
  lay('model.speaker-embed', { 'content/embedding.onnx': { text: 'stand-in' } });
  fs.copyFileSync(path.join(repo, 'tests/e2e/lib/diarize_stand_in.py'),
    path.join(packs, 'engine.sherpa/bin/sherpa-onnx-offline-speaker-diarization'));
  fs.chmodSync(path.join(packs, 'engine.sherpa/bin/sherpa-onnx-offline-speaker-diarization'), 0o755);
  lay('model.denoiser', { 'content/gtcrn_simple.onnx': { text: 'stand-in' } });
  lay('model.vocal-separation', { 'content/vocals.onnx': { text: 'stand-in' }, 'content/accompaniment.onnx': { text: 'stand-in' } });
  env.LLAMA_ARG_THREADS = '2';
}

// The page's exporters, bundled from their source for this process.
async function loadExporters() {
  const esbuild = await import(pathToFileURL(path.join(repo, 'frontend/node_modules/esbuild/lib/main.js')).href);
  const out = path.join(artifacts, 'studio-exporters.mjs');
  await esbuild.build({ entryPoints: [path.join(repo, 'frontend/src/views/studio/exporters.ts')], bundle: true, format: 'esm', outfile: out, logLevel: 'error' });
  return import(`${pathToFileURL(out).href}?${Date.now()}`);
}

async function beforeApp(env) {
  seedSettings(env, { prestage_engines: false, summary_model: 'model.qwen35-0.8b', meeting_autostart: 'ask' });
  installPacks(env);
  talk = await spokenWav(env.HOME, 'the meeting starts at nine in the morning', 'talk');
  phrase = await spokenWav(env.HOME, 'remember to send the contract on friday', 'phrase');
  // two speakers, flite's "slt" and then its "kal", and a sample of "slt" to enrol as Ada
  ada = await spokenWav(env.HOME, 'hello my name is ada and i write the notes for the team every week', 'ada');
  const first = await spokenWav(env.HOME, 'we should ship the new release on friday morning', 'first');
  const secondRaw = path.join(env.HOME, 'second.raw.wav');
  const second = path.join(env.HOME, 'second.wav');
  await exec('flite', ['-voice', 'kal', '-t', 'the budget is approved for the next quarter', '-o', secondRaw]);
  await exec('sox', [secondRaw, '-r', '16000', '-c', '1', '-b', '16', second]);
  const pause = path.join(env.HOME, 'pause.wav');
  await exec('sox', ['-n', '-r', '16000', '-c', '1', '-b', '16', pause, 'trim', '0', '1.2']);
  two = path.join(env.HOME, 'two.wav');
  await exec('sox', [first, pause, second, two]);
  exporters = await loadExporters();
  // notifications go to dunst on the test's own session bus
  return [await startPulse(env, env.HOME), await startDunst(env)];
}



const button = (driver, scope, text) =>
  driver.findElement(By.xpath(`//*[@data-testid="${scope}"]//button[contains(normalize-space(.), "${text}")]`));
const exportSelect = (driver) => $(driver, '[data-testid="export-select"]');
const showing = (driver, css) => driver.executeScript('document.querySelector(arguments[0]).scrollIntoView({ block: "center" })', css);

test('a recording chosen in the open dialog is transcribed by the built-in recogniser', async ({ driver, env }) => {
  await openView(driver, 'studio');
  await until(() => $$(driver, '[data-testid="studio-view"]').then((f) => f.length > 0), 10000, 'Studio');
  await screenshot(driver, 'studio-transcribe-empty.png');
  await button(driver, 'dropzone', 'Choose file').click();
  await pickInDialog(env, talk);
  const text = await until(async () => {
    const found = await $$(driver, '[data-testid="transcript-text"]');
    return found.length ? found[0].getAttribute('textContent') : null;
  }, 60000, 'the transcript');
  assert.match(text, /meeting starts at (nine|9) in the morning/);
  const chips = await driver.executeScript('return [...document.querySelectorAll(".studio-chips > *")].map((c) => c.textContent)');
  assert.deepEqual(chips.slice(0, 2), ['On device', 'Built-in recognition']);
  assert.ok(chips.includes('8 words'), chips.join(', '));
  await screenshot(driver, 'studio-transcribed.png');
}, 90000);

test('SRT, CSV and Word exports through the save dialog are what the exporters make of the transcript', async ({ driver, env }) => {
  const transcript = (await invoke(driver, 'transcribe_file', { path: talk, engine: 'apple' })).ok;
  assert.ok(transcript.segments.length > 0);
  for (const [key, name, make] of [
    ['srt', 'talk.srt', () => exporters.toSrt(transcript.segments)],
    ['csv', 'talk.csv', () => exporters.toCsv(transcript)],
  ]) {
    const target = path.join(env.HOME, 'exports', name);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    await (await exportSelect(driver)).findElement(By.css(`option[value="${key}"]`)).click();
    await saveInDialog(env, target, 'Export the transcript');
    await toastSays(driver, 'Exported');
    assert.equal(fs.readFileSync(target, 'utf8'), make(), name);
    assert.equal(await (await exportSelect(driver)).getAttribute('value'), '');
  }
  // Word: "# Transcript", then the text, through the core's document writer
  const docx = path.join(env.HOME, 'exports', 'talk.docx');
  await (await exportSelect(driver)).findElement(By.css('option[value="docx"]')).click();
  await saveInDialog(env, docx, 'Export the transcript');
  await toastSays(driver, 'Exported');
  const xml = (await exec('unzip', ['-p', docx, 'word/document.xml'])).stdout;
  assert.match(xml, /Transcript.*meeting starts at (nine|9) in the morning/s);
  // seven words fill a cue: the last word gets a cue of its own
  assert.match(fs.readFileSync(path.join(env.HOME, 'exports', 'talk.srt'), 'utf8'), /^1\n00:00:00,\d{3} --> .*\n\n2\n.*\nmorning\n$/s);
  await screenshot(driver, 'studio-exported.png');
});

test('"Label speakers" names an enrolled voice and numbers the other speaker', async ({ driver, env }) => {
  await $(driver, 'input[data-setting="transcribe_speakers"]').click();
  await until(() => $$(driver, 'input[data-setting="name_speakers"]').then((f) => f.length > 0), 5000, 'the speaker options');
  await button(driver, 'voices-card', 'Enrol a voice').click();
  const prompt = await until(() => driver.switchTo().alert().catch(() => null), 5000, 'the name prompt');
  assert.equal(await prompt.getText(), 'Whose voice is this?');
  await prompt.sendKeys('Ada');
  await prompt.accept();
  await pickInDialog(env, ada);
  await toastSays(driver, 'Ada enrolled');
  await until(() => $$(driver, '[data-voice="Ada"]').then((f) => f.length > 0), 5000, 'the voice listed');
  assert.ok(await $(driver, 'input[data-setting="name_speakers"]').isEnabled());

  await button(driver, 'dropzone', 'Choose file').click();
  await pickInDialog(env, two);
  const text = await until(async () => {
    const found = await $$(driver, '[data-testid="transcript-text"]');
    const t = found.length ? await found[0].getAttribute('textContent') : '';
    return /Speaker 1/.test(t) && t;
  }, 90000, 'the labelled transcript');
  assert.match(text, /^\*\*Ada\*\* \(00:00\.\d\): .*release.*\n\*\*Speaker 1\*\* \(00:0\d\.\d\): .*budget/s);
  const chips = await driver.executeScript('return [...document.querySelectorAll(".studio-chips > *")].map((c) => c.textContent)');
  assert.ok(chips.includes('2 speakers'), chips.join(', '));
  await screenshot(driver, 'studio-speakers.png');
  // the meeting below is transcribed without speaker labels
  await $(driver, 'input[data-setting="transcribe_speakers"]').click();
}, 150000);

const tabButton = (driver, label) => driver.findElement(By.xpath(`//button[normalize-space(.)="${label}"]`));
const meetingNotes = (env) => {
  const dir = path.join(vaultDir(env), 'Meetings');
  return fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.md')).map((f) => path.join(dir, f)) : [];
};

test('a meeting records what this computer plays, with a flagged moment, and is transcribed when it stops', async ({ driver, env }) => {
  await tabButton(driver, 'Meeting').click();
  await button(driver, 'meeting-card', 'Start').click();
  await until(async () => (await $(driver, '[data-testid="meeting-card"]').getAttribute('data-recording')) === 'true', 20000, 'the recording');
  await play(env, phrase);
  await button(driver, 'meeting-card', 'Flag moment').click();
  await until(async () => /Flag moment · 1/.test(await $(driver, '[data-testid="meeting-card"]').getAttribute('textContent')), 5000, 'the flag');
  await screenshot(driver, 'studio-meeting-recording.png');
  await button(driver, 'meeting-card', 'Stop & transcribe').click();
  const text = await until(async () => {
    const found = await $$(driver, '[data-testid="transcript-text"]');
    const t = found.length ? await found[0].getAttribute('textContent') : '';
    return /contract/.test(t) && t;
  }, 60000, 'the meeting\'s transcript');
  assert.match(text, /contract on friday/);
  assert.equal(await $(driver, '[data-testid="meeting-card"]').getAttribute('data-recording'), 'false');

  await button(driver, 'transcript-card', 'Save note').click();
  await toastSays(driver, 'Saved to Notes');
  const [note] = meetingNotes(env);
  const body = fs.readFileSync(note, 'utf8');
  assert.match(path.basename(note), /^Transcript · meeting-.*\.md$/);
  assert.match(body, /## Flagged moments\n\n- \*\*0:\d\d\*\* .*contract/);
  await until(async () => (await $(driver, '[data-testid="content"]').getAttribute('data-view')) === 'notes', 5000, 'the note opened');
  await openView(driver, 'studio');
}, 120000);

test('"Write" asks the local model for the meeting\'s summary, and "Save note" puts it into Meetings', async ({ driver, env }) => {
  await tabButton(driver, 'Meeting').click();
  // the transcript went with the view when the note opened: transcribe the phrase again
  const before = meetingNotes(env).length;
  await button(driver, 'dropzone', 'Choose file').click();
  await pickInDialog(env, phrase);
  await until(() => $$(driver, '[data-testid="summary-card"]').then((f) => f.length > 0), 60000, 'the transcript');
  await button(driver, 'summary-card', 'Write').click();
  await until(() => $$(driver, '[data-testid="summary-body"]').then((f) => f.length > 0), ANSWER_MS, 'the summary');
  await driver.executeScript('document.querySelector(\'[data-testid="summary-card"]\').scrollIntoView({ block: "start" })');
  await screenshot(driver, 'studio-summary.png');
  await button(driver, 'summary-body', 'Save note').click();
  await toastSays(driver, 'Saved to Notes → Meetings');
  const notes = meetingNotes(env);
  assert.equal(notes.length, before + 1);
  const written = notes.map((n) => fs.readFileSync(n, 'utf8')).find((b) => !b.startsWith('# Transcript'));
  assert.match(written, /## Transcript/);
  assert.match(written, /contract on friday/);
  await until(async () => (await $(driver, '[data-testid="content"]').getAttribute('data-view')) === 'notes', 5000, 'the note opened');
}, ANSWER_MS + 90000);

test('a running call application is noticed and shows the call chip until it quits', async ({ driver, env }) => {
  await openView(driver, 'studio');
  await tabButton(driver, 'Meeting').click();
  // a copy of sleep named "zoom" is, by its process name, the call application
  const zoom = path.join(env.HOME, 'bin', 'zoom');
  fs.mkdirSync(path.dirname(zoom), { recursive: true });
  fs.copyFileSync('/bin/sleep', zoom);
  fs.chmodSync(zoom, 0o755);
  const call = spawn(zoom, ['600'], { stdio: 'ignore' });
  try {
    const chip = await until(() => $$(driver, '[data-testid="call-chip"]').then((f) => f[0]), 30000, 'the call chip');
    assert.match(await chip.getAttribute('textContent'), /Zoom is running/);
    await until(async () => (await notifications(env)).some((n) => n.summary === 'Zoom is running'), 10000, 'the notice');
    await screenshot(driver, 'studio-call-chip.png');
  } finally {
    call.kill('SIGKILL');
  }
  await until(() => $$(driver, '[data-testid="call-chip"]').then((f) => f.length === 0), 30000, 'the chip gone with the call');
}, 90000);

test('the audio tools clean a recording and split it in two on the stand-in engine programs', async ({ driver, env }) => {
  await openView(driver, 'studio');
  await driver.findElement(By.xpath('//button[normalize-space(.)="Audio tools"]')).click();
  await until(() => $$(driver, '[data-testid="tool-denoise"]').then((f) => f.length > 0), 5000, 'the tools');
  const packs = await driver.executeScript('return [...document.querySelectorAll("[data-pack]")].map((p) => p.getAttribute("data-pack"))');
  assert.deepEqual(packs, ['engine.sherpa', 'model.denoiser', 'model.vocal-separation']);
  const output = () => $$(driver, '[data-testid="tool-output"]').then((f) => (f.length ? f[0].getAttribute('textContent') : null));

  await button(driver, 'tool-denoise', 'Choose file').click();
  await pickInDialog(env, talk);
  const cleaned = await until(async () => (await output())?.startsWith('Clean audio saved:') && (await output()), 30000, 'the clean file');
  const cleanPath = cleaned.split('\n')[1];
  assert.match(cleanPath, /Attachments\/.*talk clean\.wav$/);
  assert.ok(fs.statSync(cleanPath).size > 1000);
  await until(() => opened(env.HOME).some((p) => p === cleanPath || p === path.dirname(cleanPath)), 5000, 'the file shown in its folder');

  await button(driver, 'tool-vocals', 'Choose file').click();
  await pickInDialog(env, talk);
  const split = await until(async () => (await output())?.startsWith('Vocals:') && (await output()), 30000, 'the two stems');
  const [, vocals, , , accompaniment] = split.split('\n');
  assert.ok(fs.existsSync(vocals) && fs.existsSync(accompaniment), split);
  await showing(driver, '[data-testid="tool-output"]');
  await screenshot(driver, 'studio-audio-tools.png');
});

test('the menu bar opens Studio on the screen recording tab, and an open Studio on the meeting tab', async ({ driver, env }) => {
  await openView(driver, 'home');
  const bus = await until(() => tray.findMenu(env), 5000, 'the menu-bar menu');
  const tabIs = (want) => until(async () => {
    const found = await $$(driver, '[data-testid="studio-view"]');
    return found.length > 0 && (await found[0].getAttribute('data-tab')) === want;
  }, 5000, `the ${want} tab`);
  await tray.click(env, bus, 'Record the screen');
  await tabIs('record');
  assert.equal((await $$(driver, '[data-testid="record-card"]')).length, 1);
  await tray.click(env, bus, 'Record a meeting');
  await tabIs('meeting');
  assert.equal(await driver.executeScript('return sessionStorage.getItem("studio_tab")'), null);
  const card = await $(driver, '[data-testid="meeting-card"]');
  assert.match(await card.getAttribute('textContent'), /Record a meeting.*this computer's sound/);
  await screenshot(driver, 'studio-meeting-tab.png');
});

run({ beforeApp });
