// The Settings view in the real window: shortcuts recorded and applied, the theme, the folders
// for questions over files (through the real folder dialog), and the cards the core lacks.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { test, run, until, invoke, artifacts } from './lib/harness.mjs';
import { screenshot } from './lib/page.mjs';
import { chooseFolderInDialog } from './lib/dialogs.mjs';

const $ = (driver, css) => driver.findElement(By.css(css));
const $$ = (driver, css) => driver.findElements(By.css(css));
const settingsFile = (env) => path.join(env.XDG_CONFIG_HOME, 'app.harlum.desktop', 'settings.json');
const stored = (env) => (fs.existsSync(settingsFile(env)) ? JSON.parse(fs.readFileSync(settingsFile(env), 'utf8')) : {});

async function toastText(driver) {
  const toast = await until(() => $$(driver, '.toast').then((t) => t[0]), 5000, 'a toast');
  return toast.getAttribute('textContent');
}

// A user who has been through the welcome tour, with two folders to offer.
function prepare(env) {
  fs.mkdirSync(path.dirname(settingsFile(env)), { recursive: true });
  fs.writeFileSync(settingsFile(env), JSON.stringify({ onboarded: true, theme_light_v3: true, theme: 'light' }));
  fs.mkdirSync(path.join(env.HOME, 'Papers'), { recursive: true });
}

test('Settings opens from the rail with every card, each with its controls', async ({ driver }) => {
  const item = await until(() => $$(driver, '.rail-item[data-view="settings"]').then((f) => f[0]), 15000, 'the rail');
  await item.click();
  await until(() => $$(driver, '[aria-label="Shortcuts"]').then((f) => f.length > 0), 5000, 'the Settings view');
  const titles = await Promise.all((await $$(driver, '.settings-card h3')).map((h) => h.getText()));
  assert.deepEqual(titles, ['Shortcuts', 'Meetings', 'Wake word', 'Local API', 'Ask your files', 'Downloads', 'Appearance',
    'Permissions', 'This computer', 'Privacy and your data']);
  // every card's command is in the core now: none stands in with "Not built yet"
  for (const name of titles)
    assert.doesNotMatch(await $(driver, `[aria-label="${name}"]`).getText(), /Not built yet/);
  const computer = await $(driver, '[aria-label="This computer"]').getText();
  assert.match(computer, /Linux · .+ · x86_64 · \d+ GB · tier [ABC]/);
  assert.match(computer, /system language model –/);
  await screenshot(driver, 'settings-view.png');
});

test('a recorded Alt+Shift+K is stored by Apply, registered, and named in the title bar', async ({ driver }) => {
  const recorder = await $(driver, '[data-shortcut="dictation"] .recorder');
  await recorder.click();
  await driver.actions().keyDown(Key.ALT).keyDown(Key.SHIFT).sendKeys('k').keyUp(Key.SHIFT).keyUp(Key.ALT).perform();
  await until(async () => (await recorder.getText()) === 'Alt Shift K', 3000, 'the recorded keys');
  assert.equal((await invoke(driver, 'hotkeys_get', {})).ok.dictation, 'Ctrl+Alt+Space');
  await $(driver, '[aria-label="Shortcuts"] .primary').click();
  assert.equal(await toastText(driver), 'Shortcuts updated');
  assert.equal((await invoke(driver, 'hotkeys_get', {})).ok.dictation, 'Alt+Shift+K');
  await until(async () => /Hold Alt Shift K anywhere to dictate/.test(await $(driver, '.titlebar-hint').getText()), 5000,
    'the title bar to follow');
  await screenshot(driver, 'settings-shortcut-applied.png');
});

test('the theme is stored and applied', async ({ driver, env }) => {
  const dark = await driver.findElement(By.xpath('//*[@aria-label="Appearance"]//button[text()="dark"]'));
  await dark.click();
  await until(async () => (await driver.executeScript('return document.documentElement.dataset.theme')) === 'dark', 3000, 'the dark theme');
  await until(() => stored(env).theme === 'dark', 3000, 'theme in settings.json');
  await screenshot(driver, 'settings-dark.png');
  await driver.findElement(By.xpath('//*[@aria-label="Appearance"]//button[text()="light"]')).click();
  await until(() => stored(env).theme === 'light', 3000, 'the light theme stored');
});

test('the permissions card offers only settings this computer has, and no dead button', async ({ driver }) => {
  const row = (name) => `[aria-label="Permissions"] [data-permission="${name}"]`;
  const panes = await invoke(driver, 'settings_panes', {});
  assert.ok(Array.isArray(panes.ok), JSON.stringify(panes));
  for (const [name, pane] of [['Microphone', 'microphone'], ['Accessibility', 'accessibility'], ['Screen recording', 'screen']]) {
    const buttons = await $$(driver, `${row(name)} button`);
    assert.equal(buttons.length, panes.ok.includes(pane) ? 1 : 0, name);
    if (!panes.ok.includes(pane)) assert.match(await $(driver, row(name)).getText(), /nothing to allow/i);
  }
  await screenshot(driver, 'settings-permissions.png');
});

test('a folder added twice is listed once', async ({ driver, env }) => {
  const folder = path.join(env.HOME, 'Papers');
  const add = await driver.findElement(By.xpath('//*[@aria-label="Ask your files"]//button[contains(., "Add a folder")]'));
  for (let i = 0; i < 2; i++) {
    await add.click();
    await chooseFolderInDialog(env, folder, 'Add a folder');
    await until(() => $$(driver, '[data-testid="index-folder"]').then((f) => f.length === 1), 5000, 'one folder row');
  }
  await until(() => JSON.stringify(stored(env).index_folders) === JSON.stringify([folder]), 3000, 'the stored list');
  assert.equal((await $$(driver, '[data-testid="index-folder"]')).length, 1);
  await screenshot(driver, 'settings-folders.png');
});

test('the privacy card wipes the scratch files through its confirmation and shows the new size', async ({ driver }) => {
  const report = (await invoke(driver, 'privacy_report', {})).ok;
  const temp = report.areas.find((a) => a.key === 'temp');
  fs.mkdirSync(temp.path, { recursive: true });
  fs.writeFileSync(path.join(temp.path, 'left-over.wav'), Buffer.alloc(300000));
  // the card reads the report when it is shown
  await $(driver, '.rail-item[data-view="home"]').click();
  await $(driver, '.rail-item[data-view="settings"]').click();
  const row = '[aria-label="Privacy and your data"] [data-area="temp"]';
  await until(async () => /KB|MB/.test(await $(driver, `${row} .settings-size`).getText().catch(() => '')), 8000, 'the size of the scratch files');
  await $(driver, `${row} button`).click();
  const ask = await until(() => driver.switchTo().alert().catch(() => null), 3000, 'the confirmation');
  assert.match(await ask.getText(), /cannot be undone/);
  await ask.accept();
  await until(async () => /removed/.test(await toastText(driver)), 5000, 'the removed toast');
  assert.ok(!fs.existsSync(path.join(temp.path, 'left-over.wav')));
  await screenshot(driver, 'settings-privacy.png');
});

run({ beforeApp: prepare });
