// The Dictation view in the real window: its controls land in settings.json, a shortcut applied
// there starts a real dictation (private PulseAudio, a flite phrase, the built-in recogniser), and
// the result, the recent list, notes and the microphone button follow.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { test, run, until, invoke, exec, repo } from './lib/harness.mjs';
import { $, $$, dataDir, openView, screenshot, seedSettings, storedSettings, toastSays, vaultDir } from './lib/page.mjs';
import { play, spokenWav, startPulse } from './lib/audio.mjs';
import { findDialog, focusWindow } from './lib/dialogs.mjs';

const LLAMA = '/var/cache/harlum-setup/llama';
let typedFile;
let phrase;

// Installed packs without a download: a chat model for the clean-up select and a recogniser
// that speaks several languages for the language picker (never used to recognise).
function installPacks(env) {
  const packs = path.join(dataDir(env), 'packs');
  const lay = (id, file, target) => {
    const dir = path.join(packs, id);
    fs.mkdirSync(dir, { recursive: true });
    if (target) fs.symlinkSync(target, path.join(dir, file));
    fs.writeFileSync(path.join(dir, '.installed'), '2026-12-14T00:00:00Z');
  };
  lay('engine.llama', 'llama-server', path.join(LLAMA, 'bin', 'llama-server'));
  lay('model.qwen35-0.8b', 'tiny-random.gguf', path.join(LLAMA, 'tiny-random.gguf'));
  lay('model.whisper-base', null, null);
}

async function beforeApp(env) {
  seedSettings(env, { prestage_engines: false });
  installPacks(env);
  // Half a second of silence after the words: once it has played, the words have reached the
  // microphone and the take can end.
  const words = await spokenWav(env.HOME, 'the quick brown fox jumps over the lazy dog', 'words');
  phrase = path.join(env.HOME, 'phrase.wav');
  await exec('sox', [words, phrase, 'pad', '0', '0.5']);
  const pulse = await startPulse(env, env.HOME);
  typedFile = path.join(env.HOME, 'typed.txt');
  const entry = spawn('/usr/bin/python3', [path.join(repo, 'tests/speech/text_window.py'), typedFile], { env, stdio: 'ignore' });
  await exec('xdotool', ['search', '--sync', '--onlyvisible', '--name', 'Harlum test entry'], { env, timeout: 20000 });
  return [pulse, entry];
}

const field = (driver, label) =>
  driver.findElement(By.xpath(`//label[contains(@class,"field")][.//span[contains(@class,"field-label")][starts-with(normalize-space(.), "${label}")]]//select`));
const check = (driver, key) => $(driver, `input[data-setting="${key}"]`);
const setting = (env, key) => storedSettings(env)[key];
const settles = (env, key, want) =>
  until(() => JSON.stringify(setting(env, key)) === JSON.stringify(want), 5000, `${key} = ${JSON.stringify(want)} in settings.json`);
const choose = async (select, value) => (await select.findElement(By.css(`option[value="${value}"]`))).click();
const recognition = (driver) => $(driver, '.model-picker select');
const toTop = (driver) => driver.executeScript('document.querySelector(\'[data-testid="content"]\').scrollTo(0, 0)');

test('each control writes its settings.json key', async ({ driver, env }) => {
  await openView(driver, 'dictation');
  await until(() => $$(driver, '[data-testid="dictation-settings"]').then((f) => f.length > 0), 10000, 'the view');

  for (const [key, first] of [['dictation_save_daily', true], ['numbers_as_digits', false], ['dictation_code_mode', true], ['dictation_cleanup', true]]) {
    await (await check(driver, key)).click();
    await settles(env, key, first);
    await (await check(driver, key)).click();
    await settles(env, key, !first);
  }

  await choose(await recognition(driver), 'model.whisper-base');
  await settles(env, 'dictation_engine', 'model.whisper-base');
  const language = await field(driver, 'Language');
  await until(() => language.isEnabled(), 5000, 'a language choice');
  await choose(language, 'de');
  await settles(env, 'dictation_locale', 'de');
  await choose(language, '');
  await settles(env, 'dictation_locale', '');
  await choose(await recognition(driver), 'apple');
  await settles(env, 'dictation_engine', 'apple');

  const cleanup = await $(driver, 'select[aria-label="Cleanup model"]');
  await choose(cleanup, 'model.qwen35-0.8b');
  await settles(env, 'cleanup_model', 'model.qwen35-0.8b');
  await choose(cleanup, '');
  await settles(env, 'cleanup_model', '');

  await $(driver, 'textarea[aria-label="Vocabulary"]').sendKeys('Harlum, ');
  await settles(env, 'vocabulary', 'Harlum, ');
  await choose(await $(driver, 'select[aria-label="Add a preset"]'), 'medical');
  await toastSays(driver, '36 medical terms added');
  await until(() => String(setting(env, 'vocabulary')).startsWith('Harlum, hypertension, tachycardia'), 5000, 'the merged vocabulary');

  await driver.findElement(By.xpath('//button[contains(., "Add rule")]')).click();
  await $(driver, 'input[aria-label="Hear this"]').sendKeys('the');
  await $(driver, 'input[aria-label="Type this"]').sendKeys('THE');
  await settles(env, 'replacement_rules', [{ from: 'the', to: 'THE' }]);
  await driver.findElement(By.xpath('//button[contains(., "Add snippet")]')).click();
  await settles(env, 'snippets', [{ trigger: '', text: '' }]);
  await $(driver, 'input[aria-label="Trigger"]').sendKeys('sig');
  await settles(env, 'snippets', [{ trigger: 'sig', text: '' }]);
  await screenshot(driver, 'dictation-settings.png');
});

test('Apply registers Ctrl+Alt+D; holding it over a spoken phrase gives a result with the rule applied, and its Recent row', async ({ driver, env }) => {
  await $(driver, '.recorder').click();
  await driver.actions().keyDown(Key.CONTROL).keyDown(Key.ALT).sendKeys('d').keyUp(Key.ALT).keyUp(Key.CONTROL).perform();
  await until(async () => (await $(driver, '.recorder').getText()) === 'Ctrl Alt D', 3000, 'the recorded keys');
  await driver.findElement(By.xpath('//button[normalize-space(.)="Apply"]')).click();
  await toastSays(driver, 'Hold Ctrl Alt D to dictate');
  assert.equal((await invoke(driver, 'hotkeys_get', {})).ok.dictation, 'Control+Alt+D');

  // one activation can be lost on a busy machine: ask until the entry has the keyboard
  await focusWindow(env, await findDialog(env, 'Harlum test entry'));
  await exec('xdotool', ['keydown', 'ctrl+alt+d'], { env });
  await until(async () => (await $(driver, '[data-testid="mic-button"]').getAttribute('data-state')) === 'recording', 10000, 'the recording');
  assert.match(await $(driver, '[data-testid="dictation-status"]').getText(), /Listening… click to stop/);
  await toTop(driver);
  await screenshot(driver, 'dictation-recording.png');
  await play(env, phrase);
  await exec('xdotool', ['keyup', 'ctrl+alt+d'], { env });

  const card = await until(() => $$(driver, '[data-testid="dictation-result-text"]').then((f) => f[0]), 40000, 'the result card');
  const text = await card.getText();
  assert.match(text, /THE/);
  assert.doesNotMatch(text, /\bthe\b/);
  assert.match(text, /quick|brown|fox|lazy|dog/);
  await until(async () => (await $$(driver, '[data-testid="recent-row"]')).length === 1, 5000, 'the Recent row');
  assert.equal(await (await $(driver, '[data-testid="recent-row"] .recent-text')).getText(), text);
  await until(() => fs.existsSync(typedFile) && fs.readFileSync(typedFile, 'utf8') === text, 10000, 'the pasted text');
  assert.match(await $(driver, '[data-testid="dictation-result"]').getText(), /typed into the app in front/);
  await toTop(driver);
  await screenshot(driver, 'dictation-result.png');
});

test('Save as note makes the Inbox note and opens it', async ({ driver, env }) => {
  const text = await $(driver, '[data-testid="dictation-result-text"]').getText();
  await driver.findElement(By.xpath('//section[@data-testid="dictation-result"]//button[contains(., "Save as note")]')).click();
  await toastSays(driver, 'Saved to Notes');
  await until(async () => (await $(driver, '[data-testid="content"]').getAttribute('data-view')) === 'notes', 5000, 'the Notes view');
  const inbox = path.join(vaultDir(env), 'Inbox');
  const notes = fs.readdirSync(inbox).filter((f) => f.endsWith('.md'));
  assert.equal(notes.length, 1);
  assert.ok(fs.readFileSync(path.join(inbox, notes[0]), 'utf8').includes(text));
});

test('a take started and ended by the microphone button shows its text as not pasted', async ({ driver, env }) => {
  await openView(driver, 'dictation');
  const mic = await until(() => $$(driver, '[data-testid="mic-button"]').then((f) => f[0]), 5000, 'the microphone');
  await mic.click();
  await until(async () => (await mic.getAttribute('data-state')) === 'recording', 10000, 'the recording');
  await play(env, phrase);
  await mic.click();
  const card = await until(() => $$(driver, '[data-testid="dictation-result"]').then((f) => f[0]), 40000, 'the result card');
  assert.match(await card.getText(), /not pasted: copy it or save it as a note/);
  assert.match(await $(driver, '[data-testid="dictation-result-text"]').getText(), /THE/);
  await until(async () => (await $$(driver, '[data-testid="recent-row"]')).length === 2, 5000, 'a second Recent row');
  await screenshot(driver, 'dictation-click-take.png');
});

test('a line that today\'s note cannot take is told on the page', async ({ driver, env }) => {
  await openView(driver, 'dictation');
  await (await check(driver, 'dictation_save_daily')).click();
  await settles(env, 'dictation_save_daily', true);
  // the Daily folder linked out of the vault: the line goes nowhere, and the page says so
  const daily = path.join(vaultDir(env), 'Daily');
  const outside = fs.mkdtempSync(path.join(env.HOME, 'outside-'));
  fs.rmSync(daily, { recursive: true, force: true });
  fs.symlinkSync(outside, daily);
  await focusWindow(env, await findDialog(env, 'Harlum test entry'));
  await exec('xdotool', ['keydown', 'ctrl+alt+d'], { env });
  await until(async () => (await $(driver, '[data-testid="mic-button"]').getAttribute('data-state')) === 'recording', 10000, 'the recording');
  await play(env, phrase);
  await exec('xdotool', ['keyup', 'ctrl+alt+d'], { env });
  const said = await until(async () => {
    const toasts = await driver.executeScript('return [...document.querySelectorAll(".toast-error")].map((t) => t.textContent.trim())');
    return toasts.find((t) => t.startsWith("The dictation was not added to today's note: "));
  }, 40000, 'the toast about today\'s note');
  assert.match(said, /path escapes the vault/);
  await screenshot(driver, 'dictation-daily-refused.png');
  assert.deepEqual(fs.readdirSync(outside), []);
});

run({ beforeApp });
