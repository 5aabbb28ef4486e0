// The rewrite palette in its own real window: the real llama-server with the tiny random-weight
// model as an installed chat pack, a second chat pack whose model file is junk, a compositor (with
// pages painted in software, as here without a GPU, the palette's page shares the main page's web
// process and stays opaque even so: see-through beside opaque, the main page was no longer painted),
// and a GTK text window that receives what is pasted.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { test, run, until, invoke, exec, repo, sleep } from './lib/harness.mjs';
import { $, $$, dataDir, screenshot, seedSettings, switchToWindow } from './lib/page.mjs';
import { findDialog, focusWindow } from './lib/dialogs.mjs';

const LLAMA = '/var/cache/harlum-setup/llama';
const GOOD = 'model.qwen35-0.8b';
const JUNK = 'model.lfm25-1.2b';
const TEXT = 'The quarterly report is attached to this email for your review and comments.';
let typedFile;

function installPacks(env) {
  const packs = path.join(dataDir(env), 'packs');
  const lay = (id, files) => {
    const dir = path.join(packs, id);
    fs.mkdirSync(dir, { recursive: true });
    files(dir);
    fs.writeFileSync(path.join(dir, '.installed'), '2026-12-14T00:00:00Z');
  };
  lay('engine.llama', (dir) => fs.symlinkSync(path.join(LLAMA, 'bin', 'llama-server'), path.join(dir, 'llama-server')));
  lay(GOOD, (dir) => fs.symlinkSync(path.join(LLAMA, 'tiny-random.gguf'), path.join(dir, 'tiny-random.gguf')));
  lay(JUNK, (dir) => fs.writeFileSync(path.join(dir, 'broken.gguf'), 'this is not a model file\n'.repeat(64)));
}

async function beforeApp(env) {
  // one thread: the tiny model gains nothing from more, and spinning threads crawl on a busy machine
  env.LLAMA_ARG_THREADS = '1';
  seedSettings(env, { snippets: [{ trigger: 'sig', text: 'Kind regards, Ada' }, { trigger: ' ', text: 'no button' }] });
  installPacks(env);
  const compositor = spawn('xcompmgr', [], { env, stdio: 'ignore' });
  typedFile = path.join(env.HOME, 'typed.txt');
  const entry = spawn('/usr/bin/python3', [path.join(repo, 'tests/speech/text_window.py'), typedFile], { env, stdio: 'ignore' });
  await exec('xdotool', ['search', '--sync', '--onlyvisible', '--name', 'Harlum test entry'], { env, timeout: 20000 });
  return [compositor, entry];
}

const typed = () => (fs.existsSync(typedFile) ? fs.readFileSync(typedFile, 'utf8') : '');
const paletteVisible = (env) =>
  exec('xdotool', ['search', '--onlyvisible', '--name', '^Rewrite$'], { env }).then((r) => r.stdout.trim().split('\n')[0], () => null);
let mainHandle;

async function focusEntry(env) {
  // one activation can be lost on a busy machine: ask until the entry has the keyboard
  await focusWindow(env, await findDialog(env, 'Harlum test entry'));
}

// Shows the palette with a text, as the rewrite shortcut does, and drives its window.
async function showPalette(driver, env, text) {
  await driver.switchTo().window(mainHandle);
  await focusEntry(env);
  const shown = await invoke(driver, 'palette_show', { text });
  assert.ok('ok' in shown, JSON.stringify(shown));
  await switchToWindow(driver, 'palette');
  await until(async () => (await $(driver, 'textarea[aria-label="Text"]').getAttribute('value')) === text, 10000, 'the text');
  await until(() => paletteVisible(env), 5000, 'the palette on screen');
}

// A click that hides the window: WebDriver would wait for a frame a hidden view never draws.
const clickHiding = (driver, element) => driver.executeScript('const e = arguments[0]; setTimeout(() => e.click(), 0)', element);
const button = (driver, label) => driver.findElement(By.xpath(`//button[normalize-space(.)="${label}"]`));
const result = (driver) => $(driver, '[data-testid="rewrite-result"]');

test('the palette opens with the text, made before it was asked for', async ({ driver, env }) => {
  mainHandle = await driver.getWindowHandle();
  await until(() => $$(driver, '.rail').then((f) => f.length > 0), 15000, 'the main frame');
  // made hidden once the main window has painted, and only shown by the shortcut
  await until(() => exec('xdotool', ['search', '--name', '^Rewrite$'], { env }).then(() => true, () => false), 15000, 'the prepared palette');
  assert.equal(await paletteVisible(env), null);
  await showPalette(driver, env, TEXT);
  const id = await paletteVisible(env);
  const info = (await exec('xwininfo', ['-id', id], { env })).stdout;
  assert.match(info, /Depth: 24/);
  assert.match(info, /Width: 600/);
  assert.match(info, /Height: 460/);
  const models = await $(driver, 'select[aria-label="Model"]').findElements(By.css('option'));
  assert.deepEqual(await Promise.all(models.map((o) => o.getText())), ['Qwen 3.5 small', 'LFM 2.5']);
  assert.equal((await $$(driver, '.rewrite-snippet')).length, 1);
  await screenshot(driver, 'palette-open.png');
});

test('the head row moves the undecorated window', async ({ env }) => {
  const id = await paletteVisible(env);
  const geometry = async () => Object.fromEntries((await exec('xdotool', ['getwindowgeometry', '--shell', id], { env })).stdout
    .trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
  const before = await geometry();
  // the empty stretch of the head between the model menu and the close button
  await exec('xdotool', ['mousemove', String(before.X + 420), String(before.Y + 30), 'mousedown', '1'], { env });
  for (let i = 1; i <= 8; i++) {
    await exec('xdotool', ['mousemove', String(before.X + 420 - i * 10), String(before.Y + 30 + i * 8)], { env });
    await sleep(30);
  }
  await exec('xdotool', ['mouseup', '1'], { env });
  await until(async () => {
    const after = await geometry();
    return after.X < before.X - 40 && after.Y > before.Y + 30;
  }, 5000, 'the window to move');
});

test('Shorter rewrites through llama-server and shows the comparison', async ({ driver }) => {
  await button(driver, 'Shorter').click();
  // the random-weight model may write its whole 2048 tokens: slow on a busy machine
  await until(() => $$(driver, '[data-testid="rewrite-diff"]').then((f) => f.length > 0), 55000, 'the comparison');
  await screenshot(driver, 'palette-diff.png');
});

test('Copy takes the answer; Replace pastes it into the focused window', async ({ driver, env }) => {
  await $(driver, '.rewrite-check input').click();
  // the text itself, not as WebDriver shows it (white space folded)
  const answer = await driver.executeScript('return document.querySelector(\'[data-testid="rewrite-result"]\').textContent');
  assert.ok(answer.trim().length > 0);
  assert.equal(await button(driver, 'Replace selection').isEnabled(), true);
  await button(driver, 'Copy').click();
  let copied = '';
  const clipboard = () => exec('xclip', ['-selection', 'clipboard', '-o'], { env, timeout: 3000 }).then((r) => r.stdout, () => '');
  // the random-weight model writes control characters and odd spaces: copying turns a lone CR
  // into a line break and a no-break space into a space (as WebKit does for any text), and the X
  // selection may drop other controls; so runs of white space count as one space
  const plain = (s) => s.replace(/[\u0000-\u0008\u000e-\u001f\u007f]/g, '').replace(/\s+/g, ' ');
  await until(async () => plain(copied = await clipboard()) === plain(answer), 15000, 'the answer on the clipboard')
    .catch((e) => {
      let at = 0;
      while (at < copied.length && copied[at] === answer[at]) at++;
      const near = (s) => `${JSON.stringify(s.slice(Math.max(0, at - 10), at + 20))} (U+${(s.codePointAt(at) ?? 0).toString(16)})`;
      throw new Error(`${e.message}: ${copied.length} characters for ${answer.length}, first apart at ${at}: ${near(copied)} for ${near(answer)}`);
    });
  await clickHiding(driver, await button(driver, 'Replace selection'));
  await until(async () => !(await paletteVisible(env)), 5000, 'the palette to hide');
  // the random-weight model writes nonsense with control characters: look for its longer words
  const words = answer.split(/[^\p{L}\p{N}]+/u).filter((w) => w.length >= 4);
  assert.ok(words.length > 0, answer);
  await until(() => words.some((w) => typed().includes(w)), 10000, `the pasted text (${JSON.stringify(answer)})`);
});

test('a model that cannot start shows its error apart; Replace and Copy stay disabled', async ({ driver, env }) => {
  await showPalette(driver, env, 'A second selection for the broken model.');
  const menu = await $(driver, 'select[aria-label="Model"]');
  await menu.findElement(By.css(`option[value="${JUNK}"]`)).click();
  await button(driver, 'Friendlier').click();
  const error = await until(() => $$(driver, '[data-testid="rewrite-error"]').then((f) => f[0]), 50000, 'the error');
  assert.doesNotMatch(await result(driver).getText(), /^Error:/);
  assert.ok((await error.getText()).length > 20);
  assert.equal(await button(driver, 'Replace selection').isEnabled(), false);
  assert.equal(await button(driver, 'Copy').isEnabled(), false);
  await screenshot(driver, 'palette-error.png');
  await menu.findElement(By.css(`option[value="${GOOD}"]`)).click();
});

test('a snippet button pastes its expansion; Escape hides the palette', async ({ driver, env }) => {
  const before = typed();
  await clickHiding(driver, await $(driver, '.rewrite-snippet'));
  await until(async () => !(await paletteVisible(env)), 5000, 'the palette to hide');
  await until(() => typed().endsWith('Kind regards, Ada') && typed() !== before, 10000, 'the snippet in the entry');

  await showPalette(driver, env, 'Hidden by Escape');
  await $(driver, 'textarea[aria-label="Text"]').sendKeys(Key.ESCAPE);
  await until(async () => !(await paletteVisible(env)), 5000, 'the palette to hide');
});

run({ beforeApp });
