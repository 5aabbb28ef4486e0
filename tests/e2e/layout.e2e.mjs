// The window at the common laptop sizes: the rail's footer (version, engine, theme) is on screen
// without scrolling, and the Photo view fits its width (no sideways scroll bar).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { test, run, until, artifacts } from './lib/harness.mjs';
import { screenshot } from './lib/page.mjs';

const $$ = (driver, css) => driver.findElements(By.css(css));

function beforeApp(env) {
  const settings = path.join(env.XDG_CONFIG_HOME, 'app.harlum.desktop', 'settings.json');
  fs.mkdirSync(path.dirname(settings), { recursive: true });
  fs.writeFileSync(settings, JSON.stringify({ onboarded: true, theme_light_v3: true, theme: 'light' }));
}

// What lies outside: the footer's bottom below the window, the rail's hidden part, and how far the
// view's content reaches past its width (with the elements that do, to say which).
const measure = (driver) =>
  driver.executeScript(`
    const footer = document.querySelector('.rail-footer').getBoundingClientRect();
    const rail = document.querySelector('.rail');
    const content = document.querySelector('[data-testid="content"]');
    const right = content.getBoundingClientRect().left + content.clientWidth;
    const wide = [...content.querySelectorAll('*')]
      .filter((e) => e.getBoundingClientRect().right > right + 0.5)
      .slice(0, 5)
      .map((e) => e.className || e.tagName);
    return {
      footerBelow: Math.max(0, footer.bottom - window.innerHeight),
      railHidden: rail.scrollHeight - rail.clientHeight,
      sideways: Math.max(...[content, document.querySelector('.photo-view'), document.documentElement]
        .map((e) => e.scrollWidth - e.clientWidth)),
      wide,
      height: window.innerHeight,
    };`);

for (const [width, height] of [[1440, 900], [1366, 768], [1280, 720]]) {
  test(`at ${width}x${height} every rail control is on screen and the Photo view fits its width`, async ({ driver }) => {
    await driver.manage().window().setRect({ width, height });
    const photo = await until(() => $$(driver, '.rail-item[data-view="photo"]').then((f) => f[0]), 15000, 'the rail');
    await photo.click();
    await until(async () => (await $$(driver, '.photo-view')).length === 1, 5000, 'the Photo view');
    await until(async () => (await measure(driver)).height <= height, 5000, 'the new size');
    const m = await measure(driver);
    assert.equal(m.footerBelow, 0, JSON.stringify(m));
    assert.ok(m.railHidden <= 0, JSON.stringify(m));
    assert.ok(m.sideways <= 0, JSON.stringify(m));
    await screenshot(driver, `layout-photo-${width}x${height}.png`);
  });
}

run({ beforeApp });
