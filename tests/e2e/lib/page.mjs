// Small helpers for files that drive the views of the main window.
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { artifacts, until } from './harness.mjs';

export const $ = (driver, css) => driver.findElement(By.css(css));
export const $$ = (driver, css) => driver.findElements(By.css(css));
export const exists = (driver, css) => $$(driver, css).then((found) => found.length > 0);

export const settingsFile = (env) => path.join(env.XDG_CONFIG_HOME, 'app.harlum.desktop', 'settings.json');
export const dataDir = (env) => path.join(env.XDG_DATA_HOME, 'Harlum');
export const vaultDir = (env) => path.join(env.HOME, 'Harlum Vault');

export function storedSettings(env) {
  const file = settingsFile(env);
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : {};
}

// Settings in place before the program starts: past the first run, plus `more`.
export function seedSettings(env, more = {}) {
  fs.mkdirSync(path.dirname(settingsFile(env)), { recursive: true });
  fs.writeFileSync(settingsFile(env), JSON.stringify({ onboarded: true, theme_light_v3: true, ...more }));
}

// The window's page as PNG bytes. WebKit answers a screenshot with the frame it presents after the
// request. Where pages are drawn without compositing (no GPU) a page that does not change draws no
// further frame, and the request would wait for ever: while it waits, a hidden probe is put in and
// taken out every 30 ms, which repaints one pixel's worth of nothing.
export async function screenshotPng(driver) {
  // the view shows the last presented frame: wait for two before taking it
  await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))');
  await driver.executeScript(`
    const probe = document.createElement('div');
    probe.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; opacity: 0; pointer-events: none';
    let ticks = 0;
    const timer = setInterval(() => {
      if (++ticks > 500) clearInterval(timer);
      if (probe.isConnected || ticks > 500) probe.remove();
      else document.documentElement.append(probe);
    }, 30);
    window.__screenshotDone = () => { clearInterval(timer); probe.remove(); };`);
  try {
    return Buffer.from(await driver.takeScreenshot(), 'base64');
  } finally {
    // a failed screenshot's own error is the one to tell
    await driver.executeScript('window.__screenshotDone?.()').catch(() => {});
  }
}

export async function screenshot(driver, name) {
  fs.writeFileSync(path.join(artifacts, name), await screenshotPng(driver));
}

export async function openView(driver, id) {
  await until(() => $$(driver, `.rail-item[data-view="${id}"]`).then((f) => f[0]), 15000, `the rail item ${id}`);
  // a view transition that is still running covers the rail for a moment
  await press(() => $(driver, `.rail-item[data-view="${id}"]`), `the rail item ${id}`);
  await until(async () => (await $(driver, '[data-testid="content"]').getAttribute('data-view')) === id, 5000, `the ${id} view`);
  // a view's code loads on demand: wait until it has arrived and the view is drawn
  await until(() => driver.executeScript('return document.querySelector(\'[data-testid="view-loading"]\') === null'), 15000, `the ${id} view's code`);
}

export function localDate(d = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// Waits until a toast says `text` (toasts replace one another, so read them by script).
export async function toastSays(driver, text, css = '.toast') {
  let seen = [];
  await until(async () => {
    seen = await driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((t) => t.textContent.trim())', css);
    return seen.includes(text);
  }, 10000, `a toast saying ${JSON.stringify(text)}`).catch((e) => {
    throw new Error(`${e.message}; toasts: ${JSON.stringify(seen)}`);
  });
}

// Clicks once the element takes clicks: cards fade in and view transitions cover the page briefly.
export async function press(find, what, ms = 5000) {
  let last;
  await until(async () => {
    try {
      await (await find()).click();
      return true;
    } catch (e) {
      last = e;
      return false;
    }
  }, ms, `${what} to take a click`).catch((e) => { throw new Error(`${e.message}: ${last?.message}`); });
}

// The element matching `scope` whose text is `label`.
export const buttonNamed = (driver, label, scope = 'button', ms = 5000) => until(async () => {
  for (const b of await $$(driver, scope)) if ((await b.getText()).trim() === label) return b;
  return null;
}, ms, `the button ${label}`);

// Makes the window of the program's page with this label (as the shell names it) the driver's
// current one, waiting until it is there.
export async function switchToWindow(driver, label) {
  const handle = await until(async () => {
    for (const h of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(h);
      if ((await driver.executeScript('return window.__HARLUM__ && window.__HARLUM__.label')) === label) return h;
    }
    return null;
  }, 15000, `the ${label} window's handle`);
  await driver.switchTo().window(handle);
  return handle;
}
