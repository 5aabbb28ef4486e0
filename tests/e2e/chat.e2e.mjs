// Chat and Translate in the real window, answered by the real llama-server with the tiny
// random-weight model of the setup cache, laid out as the language engine and the default model.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { test, run, until, invoke, artifacts, exec } from './lib/harness.mjs';
import { screenshot } from './lib/page.mjs';

const cache = process.env.HARLUM_SETUP_CACHE || '/var/cache/harlum-setup';
const server = path.join(cache, 'llama/bin/llama-server');
const model = path.join(cache, 'llama/tiny-random.gguf');

// The random-weight model never ends an answer early: each one is the full 2,048 tokens, which
// take a while on a machine that is busy with other work.
const ANSWER_MS = 240000;

const $ = (driver, css) => driver.findElement(By.css(css));
const $$ = (driver, css) => driver.findElements(By.css(css));
// counted in the page: the thread redraws on every streamed piece, which can turn a found node stale
const count = (driver, css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css);

function prepare(env) {
  const settings = path.join(env.XDG_CONFIG_HOME, 'app.harlum.desktop', 'settings.json');
  fs.mkdirSync(path.dirname(settings), { recursive: true });
  fs.writeFileSync(settings, JSON.stringify({ onboarded: true, theme_light_v3: true, theme: 'light' }));
  const packs = path.join(env.XDG_DATA_HOME, 'Harlum', 'packs');
  for (const [id, name, target] of [['engine.llama', 'llama-server', server], ['model.qwen35-2b', 'tiny.gguf', model]]) {
    fs.mkdirSync(path.join(packs, id), { recursive: true });
    fs.symlinkSync(target, path.join(packs, id, name));
    fs.writeFileSync(path.join(packs, id, '.installed'), new Date().toISOString());
  }
  env.LLAMA_ARG_THREADS = '2';
}

// Kills the language engine Harlum started, as a crash would, once an answer is under way.
async function killEngine(harlumPid) {
  const { stdout } = await exec('pgrep', ['-P', String(harlumPid), '-x', 'llama-server']);
  const pid = Number(stdout.trim().split('\n')[0]);
  assert.ok(pid > 0, 'no llama-server under harlum');
  process.kill(pid, 'SIGKILL');
}

// The text of the first element matching `css`, or null.
const textOf = (driver, css) => driver.executeScript('const e = document.querySelector(arguments[0]); return e && e.textContent', css);

const openView = async (driver, view) => {
  const item = await until(() => $$(driver, `.rail-item[data-view="${view}"]`).then((f) => f[0]), 15000, 'the rail');
  await item.click();
};

let vault;
let chatId;

test('a message streams an answer into the thread and the conversation is stored in the vault', async ({ driver }) => {
  vault = (await invoke(driver, 'get_caps', {})).ok.vault;
  await openView(driver, 'chat');
  const field = await until(() => $$(driver, '.chat-compose textarea').then((f) => f[0]), 5000, 'the message field');
  await until(() => field.isEnabled(), 10000, 'the installed model');
  await field.sendKeys('Tell me a short story.', Key.ENTER);
  await until(async () => (await count(driver, '[data-testid="chat-streaming"]')) > 0, 60000, 'the streamed entry');
  await screenshot(driver, 'chat-streaming.png');
  await until(async () => (await count(driver, '.chat-message[data-role="assistant"]')) === 1, ANSWER_MS, 'the answer');
  assert.equal(await count(driver, '[data-testid="chat-streaming"]'), 0);
  assert.equal(await $(driver, '.chat-message[data-role="user"] .chat-text').getAttribute('textContent'), 'Tell me a short story.');
  const entry = await until(() => $$(driver, '.chat-entry').then((f) => f[0]), 5000, 'the listed conversation');
  chatId = await entry.getAttribute('data-chat');
  const file = path.join(vault, '.harlum', 'chats', `${chatId}.json`);
  const stored = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.deepEqual(stored.messages.map((m) => m.role), ['user', 'assistant'], JSON.stringify(stored));
  assert.equal(stored.model, 'model.qwen35-2b');
  await screenshot(driver, 'chat-answered.png');
}, ANSWER_MS);

test('a conversation is renamed through the prompt', async ({ driver }) => {
  await $(driver, `.chat-entry[data-chat="${chatId}"] [title="Rename"]`).click();
  const prompt = await until(() => driver.switchTo().alert().catch(() => null), 3000, 'the name prompt');
  assert.equal(await prompt.getText(), 'Name this conversation');
  await prompt.sendKeys('Bedtime stories');
  await prompt.accept();
  await until(async () => (await $(driver, `.chat-entry[data-chat="${chatId}"] .chat-entry-title`).getAttribute('textContent')) === 'Bedtime stories',
    5000, 'the new title');
  const stored = JSON.parse(fs.readFileSync(path.join(vault, '.harlum', 'chats', `${chatId}.json`), 'utf8'));
  assert.equal(stored.title, 'Bedtime stories');
});

test('deleting the open conversation leaves an empty thread', async ({ driver }) => {
  await $(driver, `.chat-entry[data-chat="${chatId}"] [title="Delete"]`).click();
  await until(() => $$(driver, '.chat-entry').then((f) => f.length === 0), 5000, 'the list to empty');
  await until(() => $$(driver, '.chat-empty').then((f) => f.length === 1), 3000, 'the empty thread');
  assert.equal((await $$(driver, '.chat-message')).length, 0);
  assert.equal(fs.existsSync(path.join(vault, '.harlum', 'chats', `${chatId}.json`)), false);
  await screenshot(driver, 'chat-deleted.png');
});

test('an answer the engine stops giving stays in the thread marked as cut, is saved as cut, and Try again answers it', async ({ driver, harlumPid }) => {
  const field = await $(driver, '.chat-compose textarea');
  await until(() => field.isEnabled(), 10000, 'the message field');
  await field.sendKeys('Tell me a long story.', Key.ENTER);
  const streamed = '[data-testid="chat-streaming"] .chat-text';
  const before = await until(async () => {
    const text = await textOf(driver, streamed);
    return text && !text.startsWith('Waiting for') && text.length > 20 ? text : null;
  }, ANSWER_MS, 'the answer under way');
  await killEngine(harlumPid);

  await until(() => count(driver, '[data-testid="chat-failure"]'), 30000, 'the failure');
  assert.equal(await textOf(driver, '[data-testid="chat-failure"] .chat-text'), 'The language engine stopped answering.');
  assert.equal(await textOf(driver, '[data-testid="chat-failure"] .chat-who'), 'The answer stopped');
  assert.equal(await count(driver, '.chat-message[data-role="assistant"]'), 1);
  const kept = await textOf(driver, '.chat-message[data-cut="true"] .chat-text');
  assert.ok(kept.trim().startsWith(before.trim()), `${JSON.stringify(kept)} does not keep ${JSON.stringify(before)}`);
  assert.equal(await textOf(driver, '.chat-message[data-cut="true"] .chat-cut-mark'), 'Cut short: this answer is not finished.');
  await screenshot(driver, 'chat-cut.png');

  const id = await until(() => $$(driver, '.chat-entry.current').then((f) => f[0]?.getAttribute('data-chat')), 5000, 'the saved conversation');
  const file = path.join(vault, '.harlum', 'chats', `${id}.json`);
  const stored = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.deepEqual(stored.messages, [{ role: 'user', content: 'Tell me a long story.' }, { role: 'assistant', content: kept, cut: true }]);

  // Try again: the engine is started again and a whole answer takes the cut one's place.
  await $(driver, '[data-testid="chat-retry"]').click();
  await until(async () => (await count(driver, '[data-testid="chat-failure"], [data-testid="chat-streaming"]')) === 0 &&
    (await count(driver, '.chat-message[data-role="assistant"]')) === 1, ANSWER_MS, 'the whole answer');
  assert.equal(await count(driver, '.chat-message[data-cut]'), 0);
  const again = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.deepEqual(again.messages.map((m) => [m.role, m.cut]), [['user', undefined], ['assistant', undefined]]);
}, ANSWER_MS * 2);

test('a translation is saved as a note in the Inbox', async ({ driver }) => {
  await openView(driver, 'translate');
  const source = await until(() => $$(driver, '.translate-source textarea').then((f) => f[0]), 5000, 'the Translate view');
  await source.sendKeys('Good morning, how are you?');
  const button = await $(driver, '[data-testid="translate"]');
  await until(() => button.isEnabled(), 10000, 'the installed model');
  await button.click();
  const save = await until(() => $$(driver, '[data-testid="save-note"]').then((f) => f[0]), ANSWER_MS, 'the translation');
  await screenshot(driver, 'translate-done.png');
  await save.click();
  const toast = await until(() => $$(driver, '.toast').then((t) => t[0]), 5000, 'the toast');
  assert.equal(await toast.getAttribute('textContent'), 'Saved');
  await until(async () => (await $(driver, '[data-testid="content"]').getAttribute('data-view')) === 'notes', 5000, 'the note opened');
  const notes = (await invoke(driver, 'notes_list', { folder: 'Inbox', recursive: false })).ok;
  const note = notes.find((n) => n.title === 'Translation · Spanish');
  assert.ok(note, JSON.stringify(notes.map((n) => n.title)));
  const body = fs.readFileSync(note.path, 'utf8');
  assert.match(body, /^(---[\s\S]*?---\n)?# Translation · Spanish\n\n[\s\S]+\n$/);
}, ANSWER_MS);

test('a translation the engine stops giving shows what arrived as cut, with the reason', async ({ driver, harlumPid }) => {
  await openView(driver, 'translate');
  const source = await until(() => $$(driver, '.translate-source textarea').then((f) => f[0]), 5000, 'the Translate view');
  await source.clear();
  await source.sendKeys('Tell me everything about the weather today.');
  const button = await $(driver, '[data-testid="translate"]');
  await until(() => button.isEnabled(), 10000, 'the installed model');
  await button.click();
  const before = await until(async () => {
    const text = await textOf(driver, '[data-testid="translation"]');
    return text && text !== '…' && text.length > 20 ? text : null;
  }, ANSWER_MS, 'the translation under way');
  await killEngine(harlumPid);
  await until(() => count(driver, '[data-testid="translation-cut"]'), 30000, 'the cut translation');
  const kept = await textOf(driver, '[data-testid="translation-cut"] .cut-short-text');
  assert.ok(kept.trim().startsWith(before.trim()), `${JSON.stringify(kept)} does not keep ${JSON.stringify(before)}`);
  assert.equal(await textOf(driver, '[data-testid="failure"] .failure-text'), 'The language engine stopped answering.');
  assert.equal(await count(driver, '[data-testid="save-note"]'), 0);
  await screenshot(driver, 'translate-cut.png');
}, ANSWER_MS);

run({ beforeApp: prepare, needs: [fs.existsSync(server) && fs.existsSync(model), `llama-server or its tiny model is not in ${path.join(cache, 'llama')}`] });
