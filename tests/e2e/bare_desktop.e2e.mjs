// The window on a bare desktop, as on a plain X server: no compositor (the rewrite palette cannot
// be see-through) and no sound server. What cannot work says so, and what is off looks off.
import assert from 'node:assert/strict';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { test, run, until, invoke, sleep, exec, artifacts } from './lib/harness.mjs';
import { $, $$, openView, screenshot, seedSettings, switchToWindow } from './lib/page.mjs';

function beforeApp(env) {
  seedSettings(env);
  // a sound server that is not there
  env.PULSE_SERVER = `unix:${path.join(env.HOME, 'no-sound-server')}`;
}

// X windows named `name`: all of them, or only those on screen
const windowsNamed = (env, name, onScreen) =>
  exec('xdotool', ['search', ...(onScreen ? ['--onlyvisible'] : []), '--name', name], { env })
    .then((r) => r.stdout.trim().split('\n').filter(Boolean), () => []);

const style = (driver, element, property) =>
  driver.executeScript('return getComputedStyle(arguments[0])[arguments[1]]', element, property);

test('Read aloud without a sound output says so and stays on the failure', async ({ driver }) => {
  await openView(driver, 'readaloud');
  const area = await until(() => $$(driver, 'textarea.read-text').then((f) => f[0]), 5000, 'the text field');
  await area.click();
  await area.sendKeys('Nobody will hear this sentence.');
  await (await $(driver, '.readaloud-actions .primary')).click();
  const status = () => $(driver, '.reader-status').getText().catch(() => '');
  // the sentence the welcome tour's voice test gives for the same cause
  const sentence = 'No sound output is available: no sound server answered.';
  await until(async () => (await status()) === sentence, 20000, 'the failure on the bar');
  await screenshot(driver, 'bare-readaloud-no-sound.png');
  // it stays: the bar does not go on to "Finished" and away
  await sleep(4000);
  assert.equal(await status(), sentence);
  // nothing was made, so nothing is offered to play: no play button, no parts counted
  assert.deepEqual(await $$(driver, '.reader-toggle'), [], 'no play button');
  assert.deepEqual(await $$(driver, '.reader-count'), [], 'no parts counted');
  const spoken = await invoke(driver, 'tts_speak', { text: 'Nobody will hear this either.', engine: 'apple' });
  assert.equal(spoken.err, 'no sound output is available: no sound server answered', JSON.stringify(spoken));
  const missing = await driver.executeScript(
    'return window.__HARLUM__.invoke("tts_speak", { text: "Nor this.", engine: "apple" }).then(() => null, (e) => [e.kind, e.missing ?? null])');
  assert.deepEqual(missing, ['unavailable', 'sound_server']);
  const close = await $(driver, '.reader-stop');
  assert.equal((await close.getText()).trim(), 'Close');
  await close.click();
  await until(() => $$(driver, '.reader-bar').then((f) => f.length === 0), 5000, 'the bar to go');
});

test('Live captions without a sound server: the view says why and no captions window says it listens', async ({ driver, env }) => {
  await openView(driver, 'live');
  const start = await until(() => $$(driver, '.live-view .primary').then((f) => f[0]), 5000, 'Start captions');
  assert.equal((await start.getText()).trim(), 'Start captions');
  await driver.executeScript(`window.__e2eCaptionErrors = []; window.__HARLUM__.listen('captions', (c) => c.kind === 'error' && window.__e2eCaptionErrors.push(c));`);
  await start.click();
  const sentence = 'No sound server answered, so live captions cannot hear anything. Check that PulseAudio or PipeWire is running.';
  const failure = await until(
    () => $$(driver, '[data-testid="live-error"]').then(async (f) => (f[0] && (await f[0].getText()).includes(sentence) ? f[0] : null)),
    20000, 'the failure in the view');
  // the cause is the sound server, not a microphone, and no settings pane can start one
  assert.doesNotMatch(await failure.getText(), /microphone/i);
  assert.deepEqual(await $$(driver, '[data-testid="live-error"] button'), [], 'no Open settings');
  const errors = await driver.executeScript('return window.__e2eCaptionErrors');
  assert.ok(errors.length > 0 && errors.every((e) => e.missing === 'sound_server'), JSON.stringify(errors));
  // the window was made by the start, and is taken off the screen once the helper has failed
  await until(async () => (await windowsNamed(env, '^Live captions$', false)).length > 0, 10000, 'the captions window');
  await until(async () => (await windowsNamed(env, '^Live captions$', true)).length === 0, 10000, 'the captions window off screen');
  await sleep(3000);
  assert.deepEqual(await windowsNamed(env, '^Live captions$', true), [], 'it stays off screen');
  await screenshot(driver, 'bare-live-no-sound.png');
  await exec('import', ['-window', 'root', path.join(artifacts, 'bare-live-no-sound-screen.png')], { env });
}, 90000);

test('a disabled button looks disabled: Translate without a model', async ({ driver }) => {
  await openView(driver, 'translate');
  const button = await until(() => $$(driver, '[data-testid="translate"]').then((f) => f[0]), 5000, 'the Translate button');
  assert.equal(await button.isEnabled(), false);
  assert.ok(Number(await style(driver, button, 'opacity')) < 0.6, 'faded');
  assert.equal(await style(driver, button, 'cursor'), 'default');
  await screenshot(driver, 'bare-translate-disabled.png');
});

test('the rewrite palette has square corners where it cannot be see-through', async ({ driver }) => {
  const main = await driver.getWindowHandle();
  const shown = await invoke(driver, 'palette_show', { text: 'A sentence to rewrite.' });
  assert.ok('ok' in shown, JSON.stringify(shown));
  await switchToWindow(driver, 'palette');
  const card = await until(() => $$(driver, '.rewrite').then((f) => f[0]), 10000, 'the palette');
  assert.equal(await style(driver, card, 'borderTopLeftRadius'), '0px');
  assert.equal(await style(driver, card, 'borderBottomRightRadius'), '0px');
  await screenshot(driver, 'bare-palette-square.png');
  await driver.actions().sendKeys(Key.ESCAPE).perform().catch(() => {});
  await driver.switchTo().window(main);
});

run({ beforeApp });
