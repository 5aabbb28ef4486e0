// A first start on a computer that is offline: the engines fetched quietly fail while the welcome
// tour is still up, and the notice that says so must leave the tour's last step usable; the
// downloads the tour starts fail too, and its last step says so under a cross, not a tick, with
// the toast that promised them taken down.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test, run, until, repo, invoke } from './lib/harness.mjs';
import { $, $$, screenshot, seedSettings, storedSettings } from './lib/page.mjs';

function beforeApp(env) {
  seedSettings(env, { onboarded: false, prestage_engines: true });
  const catalogue = JSON.parse(fs.readFileSync(path.join(repo, 'config', 'packs.json'), 'utf8'));
  // every address leads nowhere: the engines fetched quietly and the packs the tour asks for
  for (const p of catalogue.packs) {
    p.url = `http://127.0.0.1:1/${p.id}.tar.bz2`;
    for (const f of p.files ?? []) f.url = `http://127.0.0.1:1/${p.id}/${f.name}`;
  }
  const file = path.join(env.HOME, 'catalogue.json');
  fs.writeFileSync(file, JSON.stringify(catalogue));
  env.HARLUM_TEST_CATALOGUE = file;
}

const rect = (driver, element) => driver.executeScript('return arguments[0].getBoundingClientRect().toJSON()', element);
const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

test('the offline notice over the tour leaves its last step\'s option and buttons clear', async ({ driver }) => {
  await until(() => $$(driver, '[data-testid="first-run"]').then((f) => f.length), 15000, 'the tour');
  for (let step = 0; step < 3; step++) await $(driver, '[data-testid="tour-continue"]').click();
  await until(() => $$(driver, '[data-testid="tour-summary"]').then((f) => f.length), 5000, 'the last step');
  // the engines are fetched 8 s after start-up
  const toast = await until(
    () => $$(driver, '.toast.toast-error').then(async (t) => (t[0] && /not downloaded/.test(await t[0].getText()) ? t[0] : null)),
    40000,
    'the notice',
  );
  // as shown, and at a laptop's size, where the step's content comes close to the foot
  for (const size of [null, { width: 1280, height: 720 }]) {
    if (size) await driver.manage().window().setRect(size);
    const notice = await rect(driver, toast);
    const controls = [
      ...(await $$(driver, '.tour-check-line')),
      ...(await $$(driver, '.tour-buttons button')),
      ...(await $$(driver, '[data-testid="tour-summary"] button')),
    ];
    assert.ok(controls.length >= 2, 'the option and the buttons are there');
    for (const control of controls) {
      const box = await rect(driver, control);
      assert.ok(!overlap(notice, box), `the notice ${JSON.stringify(notice)} covers "${await control.getText()}" ${JSON.stringify(box)}`);
    }
  }
  await screenshot(driver, 'tour-offline-notice.png');
});

test('downloads the tour started that fail are told under a cross, with the way to Models', async ({ driver }) => {
  const mark = () => $(driver, '[data-testid="tour-mark"]').getAttribute('data-mark');
  assert.equal(await mark(), 'done', 'before anything failed the step reads as done');
  const get = await until(async () => {
    for (const b of await $$(driver, '[data-testid="tour-summary"] button')) if (/Download them now/.test(await b.getText())) return b;
    return null;
  }, 5000, 'Download them now');
  await get.click();
  const heading = await until(async () => {
    const text = await $(driver, '[data-testid="tour-summary"] h2').getText();
    return /downloads failed\.$/.test(text) ? text : null;
  }, 30000, 'the failure');
  assert.match(heading, /^(The downloads failed|\d+ of \d+ downloads failed)\.$/);
  // the toast that promised downloads in the background does not stay to contradict it
  const promises = () => driver.executeScript(
    'return [...document.querySelectorAll(".toast")].map((t) => t.textContent).filter((t) => t.includes("Downloading in the background"))');
  await until(async () => (await promises()).length === 0, 3000, 'the promise taken down').catch(() => {});
  assert.deepEqual(await promises(), []);
  assert.equal(await mark(), 'failed');
  assert.ok((await $$(driver, '[data-testid="tour-open-models"]')).length === 1, 'Open Models is offered');
  await screenshot(driver, 'tour-downloads-failed.png');
});

test('with the quiet pre-fetch unticked, a failed engine download promises nothing for the next start', async ({ driver, env }) => {
  const box = await $(driver, '.tour-check-line input');
  if (await box.isSelected()) await box.click();
  await until(() => storedSettings(env).prestage_engines === false, 5000, 'the box stored');
  await $(driver, '[data-testid="first-run-done"]').click();
  await until(() => storedSettings(env).onboarded === true, 5000, 'the tour finished');
  // a fresh page knows of no earlier failure (the tour is over, so it opens on the frame); the
  // user then asks for the speech engine, which fails
  await driver.navigate().refresh();
  await until(() => $$(driver, '[data-testid="content"]').then((f) => f.length), 15000, 'the page again');
  assert.equal((await invoke(driver, 'install_pack', { id: 'engine.sherpa' })).err, undefined);
  const toast = await until(
    () => $$(driver, '.toast.toast-error').then(async (t) => {
      for (const one of t) if (/speech engine was not downloaded/i.test(await one.getText())) return one;
      return null;
    }),
    30000,
    'the notice',
  );
  const text = await toast.getText();
  assert.match(text, /Get it in Models\./, text);
  assert.doesNotMatch(text, /next start/, text);
  await screenshot(driver, 'tour-notice-no-prefetch.png');
});

run({ beforeApp });
