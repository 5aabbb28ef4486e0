// Live captions in the real window: the Live view starts the real helper on a private
// PulseAudio, a flite phrase played to the speakers shows in the view and in the floating
// captions window, which sits at the bottom centre of the screen, above and on every workspace.
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { test, run, until, attempt, exec } from './lib/harness.mjs';
import { $, $$, openView, screenshot, seedSettings, storedSettings } from './lib/page.mjs';
import { play, spokenWav, startPulse } from './lib/audio.mjs';

let phrase;
let mainHandle;

async function beforeApp(env) {
  seedSettings(env, { prestage_engines: false, live_source: 'system' });
  phrase = await spokenWav(env.HOME, 'hello world this is a test', 'phrase');
  return startPulse(env, env.HOME);
}

const button = (driver, label) => driver.findElement(By.xpath(`//button[normalize-space(.)="${label}"]`));
const captionsWindow = (env) =>
  exec('xdotool', ['search', '--onlyvisible', '--name', '^Live captions$'], { env }).then((r) => r.stdout.trim().split('\n')[0], () => null);

async function captionsHandle(driver) {
  return until(async () => {
    for (const h of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(h);
      if ((await driver.executeScript('return window.__HARLUM__ && window.__HARLUM__.label')) === 'captions') return h;
    }
    return null;
  }, 15000, "the captions window's handle");
}

test('a played phrase shows in the Live view and the captions window', async ({ driver, env }) => {
  mainHandle = await driver.getWindowHandle();
  await openView(driver, 'live');
  await until(() => $$(driver, '[data-testid="live-view"]').then((f) => f.length > 0), 10000, 'the view');
  await (await button(driver, 'Start captions')).click();
  await until(() => $$(driver, 'button').then(async (bs) => {
    for (const b of bs) if ((await b.getText()).trim() === 'Stop') return true;
    return false;
  }), 15000, 'the Stop button');
  // The recogniser loads after the helper starts: play again until the phrase is heard.
  const panel = await $(driver, '[data-testid="live-panel"]');
  const heard = async () => /\b(this|is|test|hello)\b/.test(await panel.getText());
  await until(async () => {
    if (await heard()) return true;
    await play(env, phrase);
    return attempt(heard, 8000, 'the phrase in the view').catch(() => false);
  }, 90000, 'the phrase in the view').catch(() => {});
  assert.ok(await heard(), await panel.getText());
  await screenshot(driver, 'live-view.png');

  const id = await until(() => captionsWindow(env), 10000, 'the captions window on screen');
  const geometry = (await exec('xdotool', ['getwindowgeometry', '--shell', id], { env })).stdout;
  const g = Object.fromEntries(geometry.trim().split('\n').map((l) => l.split('=')));
  assert.deepEqual([Number(g.WIDTH), Number(g.HEIGHT)], [1152, 150], geometry);
  assert.deepEqual([Number(g.X), Number(g.Y)], [384, 870], geometry);
  const state = (await exec('xprop', ['-id', id, '_NET_WM_STATE', '_NET_WM_DESKTOP'], { env })).stdout;
  assert.match(state, /_NET_WM_STATE_ABOVE/, state);
  assert.match(state, /_NET_WM_STATE_STICKY|_NET_WM_DESKTOP\(CARDINAL\) = 4294967295/, state);

  await driver.switchTo().window(await captionsHandle(driver));
  const overlay = await $(driver, '[data-testid="captions-overlay"]');
  await until(async () => /\b(this|is|test|hello)\b/.test(await overlay.getText()), 10000, "the phrase in the captions window");
  await screenshot(driver, 'live-captions-window.png');
  await (await driver.findElement(By.css('button[title="Bigger"]'))).click();
  await until(() => storedSettings(env).captions_size === 28, 5000, 'captions_size 28');
  const close = await driver.findElement(By.css('button[title="Stop and close"]'));
  // the click closes this window: it comes after the script's answer, and an answer cut off by
  // the window going away on a busy machine is no failure
  await driver.executeScript('const e = arguments[0]; setTimeout(() => e.click(), 200)', close)
    .catch((e) => { if (!/parse script result|no such window|closed/i.test(e.message)) throw e; });
  await driver.switchTo().window(mainHandle);
  await until(async () => !(await captionsWindow(env)), 10000, 'the captions window closed');
  await until(() => $$(driver, 'button').then(async (bs) => {
    for (const b of bs) if ((await b.getText()).trim() === 'Start captions') return true;
    return false;
  }), 10000, 'captions stopped');
}, 180000);

test('Stop takes the captions window off the screen and Start puts it back in its place', async ({ driver, env }) => {
  if (mainHandle) await driver.switchTo().window(mainHandle);
  await openView(driver, 'live');
  const click = async (label) => (await until(() => button(driver, label), 15000, `the ${label} button`)).click();
  const named = (onScreen) =>
    exec('xdotool', ['search', ...(onScreen ? ['--onlyvisible'] : []), '--name', '^Live captions$'], { env })
      .then((r) => r.stdout.trim().split('\n').filter(Boolean), () => []);
  const place = async (id) => {
    const g = Object.fromEntries((await exec('xdotool', ['getwindowgeometry', '--shell', id], { env })).stdout.trim().split('\n').map((l) => l.split('=')));
    return [g.X, g.Y, g.WIDTH, g.HEIGHT].map(Number);
  };
  await driver.executeScript(`window.__e2ePhases = []; window.__HARLUM__.listen('captions-state', (p) => p.phase && window.__e2ePhases.push(p.phase));`);
  const phases = () => driver.executeScript('return window.__e2ePhases');
  for (let round = 0; round < 2; round++) {
    await driver.executeScript('window.__e2ePhases.length = 0');
    await click('Start captions');
    const id = await until(() => captionsWindow(env), 15000, 'the captions window on screen');
    assert.deepEqual(await place(id), [384, 870, 1152, 150]);
    // a stop of captions that run, not of a start
    await until(async () => (await phases()).includes('started'), 30000, 'captions started');
    await click('Stop');
    await until(async () => (await named(true)).length === 0, 10000, 'the captions window off screen');
    assert.deepEqual(await named(false), [id], 'hidden, not closed');
    await until(() => button(driver, 'Start captions').then(() => true, () => false), 10000, 'captions stopped');
    assert.deepEqual(await $$(driver, '[data-testid="live-error"]'), [], 'a stop is no failure');
  }
  await screenshot(driver, 'live-stopped.png');
}, 120000);

run({ beforeApp });
