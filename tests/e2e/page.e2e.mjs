// The page in the real main window: first run, the frame, the command palette, toasts and the theme.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { test, run, until, artifacts, passWelcome } from './lib/harness.mjs';
import { screenshot } from './lib/page.mjs';

const $ = (driver, css) => driver.findElement(By.css(css));
const exists = (driver, css) => driver.findElements(By.css(css)).then((found) => found.length > 0);
const currentView = (driver) => $(driver, '[data-testid="content"]').then((e) => e.getAttribute('data-view'));
const paletteOpen = (driver) => exists(driver, '[role="dialog"][aria-label="Search and commands"]');

async function pressCtrlK(driver) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
}

function storedSettings(env) {
  const file = path.join(env.XDG_CONFIG_HOME, 'app.harlum.desktop', 'settings.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : {};
}

test('a first start leads through the welcome tour to the frame', async ({ driver, env }) => {
  await until(() => exists(driver, '[data-testid="first-run"]'), 15000, 'the welcome tour');
  await passWelcome(driver);
  const labels = await driver.findElements(By.css('.rail-item .rail-label'));
  assert.equal(labels.length, 15);
  assert.equal(await currentView(driver), 'home');
  assert.match(await $(driver, '.rail-version').getText(), /^v0\.1\.0 · (idle|engine loaded)$/);
  await until(() => storedSettings(env).onboarded === true, 3000, 'onboarded in settings.json');
  assert.equal(storedSettings(env).theme_light_v3, true);
  await screenshot(driver, 'page-main-window.png');
});

test('Ctrl K opens and closes the palette', async ({ driver }) => {
  await $(driver, 'body').click();
  await pressCtrlK(driver);
  await until(() => paletteOpen(driver), 3000, 'the palette to open');
  await until(async () => (await driver.switchTo().activeElement().getAttribute('aria-label')) === 'Search or command', 2000, 'focus in the input');
  // read as written: the palette may still be fading in
  const headings = await driver.findElements(By.css('.palette-heading'));
  assert.deepEqual(await Promise.all(headings.map((h) => h.getAttribute('textContent').then((t) => t.trim().toLowerCase()))), ['go to', 'do', 'documents']);
  await screenshot(driver, 'page-command-palette.png');
  await pressCtrlK(driver);
  await until(async () => !(await paletteOpen(driver)), 3000, 'the palette to close');
});

test('a "Go to" item switches the view', async ({ driver }) => {
  await $(driver, '[data-testid="open-palette"]').click();
  await until(() => paletteOpen(driver), 3000, 'the palette');
  await until(async () => (await driver.switchTo().activeElement().getAttribute('aria-label')) === 'Search or command', 2000, 'focus in the input');
  await driver.switchTo().activeElement().sendKeys('read al');
  const first = await until(() => driver.findElements(By.css('.palette-row')).then((rows) => rows[0]), 3000, 'a result');
  assert.equal(await first.getAttribute('data-id'), 'v-readaloud');
  await driver.switchTo().activeElement().sendKeys(Key.ENTER);
  await until(async () => (await currentView(driver)) === 'readaloud', 3000, 'the Read aloud view');
  assert.equal(await paletteOpen(driver), false);
  await until(() => exists(driver, '.readaloud .page-title'), 3000, 'the Read aloud heading');
  assert.equal(await $(driver, '.readaloud .page-title').getText(), 'Every voice, on this computer.');
  const active = await $(driver, '.rail-item.active').getAttribute('data-view');
  assert.equal(active, 'readaloud');
});

test('a failing palette action shows an error toast that leaves after 9 s', async ({ driver }) => {
  const badAddress = 'not a web address';
  await pressCtrlK(driver);
  await until(() => paletteOpen(driver), 3000, 'the palette');
  const row = await until(() => driver.findElements(By.css('[data-id="a-clip"]')).then((r) => r[0]), 3000, 'Clip a web page');
  await row.click();
  const prompt = await until(() => driver.switchTo().alert().catch(() => null), 3000, 'the address prompt');
  assert.equal(await prompt.getText(), 'Web page address');
  await prompt.sendKeys(badAddress);
  await prompt.accept();
  const before = Date.now();
  const toast = await until(() => driver.findElements(By.css('.toast.toast-error')).then((t) => t[0]), 5000, 'the toast');
  // the core's own error text, shown unchanged (readable once the entry animation has run)
  const text = await until(() => toast.getText().then((t) => t.trim()), 3000, 'the toast text');
  const expected = await driver.executeScript(
    'return window.__HARLUM__.invoke("notes_clip_url", { url: arguments[0] }).then(() => "", (e) => e.message)', badAddress);
  assert.equal(text, expected);
  // an error stays long enough to be read and acted on
  await until(async () => !(await exists(driver, '.toast')), 20000, 'the toast to leave');
  const shown = Date.now() - before;
  assert.ok(shown >= 8500, `the toast left after ${shown} ms`);
});

test('the theme button cycles dark → light → system and each choice lands in settings.json', async ({ driver, env }) => {
  const button = $(driver, '[data-testid="theme-button"]');
  const theme = () => button.getAttribute('title').then((t) => t.replace('Theme: ', ''));
  while ((await theme()) !== 'dark') await button.click();
  for (const next of ['light', 'system', 'dark']) {
    await button.click();
    assert.equal(await theme(), next);
    const attr = await driver.executeScript('return document.documentElement.getAttribute("data-theme")');
    assert.equal(attr, next === 'system' ? null : next);
    await until(() => storedSettings(env).theme === next, 3000, `theme ${next} in settings.json`);
  }
  await screenshot(driver, 'page-main-window-dark.png');
});

test('at laptop sizes every rail control stays reachable and the title bar stays on every view', async ({ driver }) => {
  const sizes = [[1366, 768], [1280, 720]];
  const views = ['home', 'notes'];
  try {
    for (const [width, height] of sizes) {
      await driver.manage().window().setRect({ width, height });
      for (const view of views) {
        await $(driver, `.rail-item[data-view="${view}"]`).click();
        await until(async () => (await currentView(driver)) === view, 3000, `the ${view} view`);
        const where = `${view} at ${width}x${height}`;
        const layout = await driver.executeScript(`
          const box = (css) => document.querySelector(css)?.getBoundingClientRect() ?? null;
          const button = document.querySelector('[data-testid="theme-button"]');
          button.scrollIntoView({ block: 'nearest' });
          const b = button.getBoundingClientRect();
          const hit = document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2);
          const inside = (r) => !!r && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
          return { button: inside(b) && !!hit && button.contains(hit), vault: inside(box('.vault-card')),
            title: box('.titlebar')?.top ?? null, search: inside(box('[data-testid="open-palette"]')),
            scrolled: document.scrollingElement.scrollTop };`);
        assert.deepEqual(layout, { button: true, vault: true, title: 0, search: true, scrolled: 0 }, where);
        const button = $(driver, '[data-testid="theme-button"]');
        const before = await button.getAttribute('title');
        await button.click();
        assert.notEqual(await button.getAttribute('title'), before, `the theme button answers a click (${where})`);
        await screenshot(driver, `page-${view}-${width}x${height}.png`);
      }
    }
  } finally {
    await driver.manage().window().setRect({ width: 1320, height: 840 });
  }
});

await run();
