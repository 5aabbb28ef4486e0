// Failures told where the user acted, in the real window: a language engine that cannot start
// (its program may not run) answers in the chat thread with the reason and Try again; an offline
// first start (the engine download reaches no server) gives one notice and a mark on Models; a
// search by meaning without an embedding pack names the pack with a way to Models.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { test, run, until, invoke, repo, artifacts } from './lib/harness.mjs';
import { screenshot } from './lib/page.mjs';

const $ = (driver, css) => driver.findElement(By.css(css));
const $$ = (driver, css) => driver.findElements(By.css(css));

let enginePath;

function beforeApp(env) {
  const settings = path.join(env.XDG_CONFIG_HOME, 'app.harlum.desktop', 'settings.json');
  fs.mkdirSync(path.dirname(settings), { recursive: true });
  fs.writeFileSync(settings, JSON.stringify({ onboarded: true, theme_light_v3: true, theme: 'light', chat_model: 'model.qwen35-2b', prestage_engines: true }));
  // The engines' addresses lead nowhere, as for a computer that is offline at its first start.
  const catalogue = JSON.parse(fs.readFileSync(path.join(repo, 'config', 'packs.json'), 'utf8'));
  for (const p of catalogue.packs) if (p.kind === 'engine') p.url = `http://127.0.0.1:1/${p.id}.tar.bz2`;
  const file = path.join(env.HOME, 'catalogue.json');
  fs.writeFileSync(file, JSON.stringify(catalogue));
  env.HARLUM_TEST_CATALOGUE = file;
  // The language engine is there but its program may not run; the speech engine is missing.
  const packs = path.join(env.XDG_DATA_HOME, 'Harlum', 'packs');
  for (const id of ['engine.llama', 'model.qwen35-2b']) fs.mkdirSync(path.join(packs, id), { recursive: true });
  enginePath = path.join(packs, 'engine.llama', 'llama-server');
  fs.writeFileSync(enginePath, '#!/bin/sh\nexit 0\n', { mode: 0o644 });
  fs.writeFileSync(path.join(packs, 'model.qwen35-2b', 'model.gguf'), 'GGUF');
  for (const id of ['engine.llama', 'model.qwen35-2b']) fs.writeFileSync(path.join(packs, id, '.installed'), new Date().toISOString());
}

const openView = async (driver, view) => {
  const item = await until(() => $$(driver, `.rail-item[data-view="${view}"]`).then((f) => f[0]), 15000, 'the rail');
  await item.click();
};

test('an offline first start tells once what failed and what happens next, and marks Models', async ({ driver }) => {
  // the engines are fetched 8 s after start-up
  const toast = await until(
    () => $$(driver, '.toast.toast-error').then(async (t) => (t[0] && /not downloaded/.test(await t[0].getText()) ? t[0] : null)),
    40000,
    'the notice',
  );
  const text = await toast.getText();
  assert.match(text, /^The speech engine was not downloaded\. Download request failed: the server could not be reached\./);
  assert.match(text, /It downloads again at the next start, or get it now in Models\./);
  await until(() => $$(driver, '.rail-item[data-view="models"] [data-testid="rail-alert"]').then((f) => f.length === 1), 5000, 'the mark');
  await screenshot(driver, 'failures-offline-start.png');
  await $(driver, '.toast .toast-action').click();
  await until(async () => (await $(driver, '[data-testid="content"]').getAttribute('data-view')) === 'models', 5000, 'Models');
});

test('a chat with an engine that cannot start shows the reason in place of the answer, and Try again asks again', async ({ driver }) => {
  await openView(driver, 'chat');
  const field = await until(() => $$(driver, '.chat-compose textarea').then((f) => f[0]), 5000, 'the message field');
  await until(() => field.isEnabled(), 10000, 'the installed model');
  await field.sendKeys('Hello there', Key.ENTER);
  const failure = await until(() => $$(driver, '[data-testid="chat-failure"]').then((f) => f[0]), 30000, 'the failure in the thread');
  const text = await failure.getText();
  assert.match(text, /Failed to start the language engine: could not start .*llama-server: permission was refused\./);
  assert.ok(text.includes(enginePath), text);
  // the question stays in the thread; no answer was made up
  assert.equal(await $(driver, '.chat-message[data-role="user"] .chat-text').getText(), 'Hello there');
  assert.equal((await $$(driver, '.chat-message[data-role="assistant"]')).length, 0);
  await screenshot(driver, 'failures-chat-engine.png');

  await $(driver, '[data-testid="chat-retry"]').click();
  await until(async () => (await $$(driver, '[data-testid="chat-failure"]')).length === 1, 30000, 'the second failure');
  assert.equal((await $$(driver, '.chat-message[data-role="user"]')).length, 1, 'the question is asked again in its place');
});

test('searching by meaning without an embedding pack names the pack to get', async ({ driver }) => {
  const answer = await invoke(driver, 'embed_texts', { texts: ['hello'] });
  assert.match(answer.err, /needs a note-search pack: get "Note search · Arctic" \(23 MB\) in Models\./);
});

run({ beforeApp });
