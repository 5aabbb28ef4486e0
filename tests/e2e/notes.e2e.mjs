// The Notes view in the real main window: a real vault, the fixture embedding pack on the real
// ONNX Runtime, and the real llama-server with a tiny random-weight model answering questions.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { test, run, until, artifacts, repo, exec } from './lib/harness.mjs';
import { screenshot } from './lib/page.mjs';

const cache = process.env.HARLUM_SETUP_CACHE || '/var/cache/harlum-setup';
const $ = (driver, css) => driver.findElement(By.css(css));
const $$ = (driver, css) => driver.findElements(By.css(css));
let vault = '';

function installed(dir) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, '.installed'), new Date().toISOString());
}

// The vault, the settings and the packs, before the program starts.
async function prepare(env) {
  const config = path.join(env.XDG_CONFIG_HOME, 'app.harlum.desktop');
  fs.mkdirSync(config, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(config, 'settings.json'), JSON.stringify({ onboarded: true }), { mode: 0o600 });

  vault = path.join(env.HOME, 'Harlum Vault');
  const note = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(vault, rel)), { recursive: true });
    fs.writeFileSync(path.join(vault, rel), text);
  };
  note('Trips/Plan.md', '# Plan\n\ntrain ticket berlin\n\n- [ ] pack\n+ [ ] plus item\n* [ ] star\n\n```\n- [ ] code\n```\n\n1. [ ] numbered\n');
  note('Inbox/Apple.md', 'apple pie recipe with flour\n');
  note('Inbox/Garden.md', 'garden tomatoes water\n');
  note('Trips/Rich.md', RICH);
  // Titles that would show other than they are: a direction override, control characters.
  note('Odd/Bill.md', '# bill\u202Egpj.exe\n\nan invoice\n');
  note('Odd/Bell.md', '# ctl\u0001bell\u0007\n\nrings\n');
  // A heading of a Hangul filler alone would be a blank row; a title with a line break in it.
  note('Odd/Filler.md', '# \u3164\n\nnothing to see\n');
  note('Odd/Lines.md', '---\ntitle: "Line1\\nLine2"\n---\ntwo lines\n');

  const packs = path.join(env.XDG_DATA_HOME, 'Harlum/packs');
  const sherpa = path.join(packs, 'engine.sherpa/sherpa-onnx/lib');
  fs.mkdirSync(sherpa, { recursive: true });
  fs.copyFileSync(path.join(cache, 'onnxruntime/lib/libonnxruntime.so.1'), path.join(sherpa, 'libonnxruntime.so.1'));
  installed(path.join(packs, 'engine.sherpa'));
  const embed = path.join(packs, 'model.embed-bge-small/content');
  fs.mkdirSync(embed, { recursive: true });
  const words = ['[PAD]', '[UNK]', '[CLS]', '[SEP]', 'apple', 'pie', 'recipe', 'with', 'flour', 'garden', 'tomatoes', 'water',
    'train', 'ticket', 'berlin', 'pack', 'plus', 'item', 'star', 'numbered', 'how', 'do', 'i', 'make', '?'];
  const vocab = Object.fromEntries(words.map((w, i) => [w, i]));
  fs.writeFileSync(path.join(embed, 'tokenizer.json'), JSON.stringify({
    added_tokens: [], normalizer: { type: 'BertNormalizer', lowercase: true }, pre_tokenizer: { type: 'BertPreTokenizer' },
    post_processor: { type: 'BertProcessing', sep: ['[SEP]', 3], cls: ['[CLS]', 2] },
    model: { type: 'WordPiece', unk_token: '[UNK]', continuing_subword_prefix: '##', max_input_chars_per_word: 100, vocab },
  }));
  await exec('/usr/bin/python3', [path.join(repo, 'tests/support/make_embed_model.py'), 'masked-sum', path.join(embed, 'model.onnx'), String(words.length)]);
  installed(path.join(packs, 'model.embed-bge-small'));

  const llama = path.join(packs, 'engine.llama');
  fs.mkdirSync(llama, { recursive: true });
  fs.symlinkSync(path.join(cache, 'llama/bin/llama-server'), path.join(llama, 'llama-server'));
  installed(llama);
  const model = path.join(packs, 'model.qwen35-2b');
  fs.mkdirSync(model, { recursive: true });
  fs.symlinkSync(path.join(cache, 'llama/tiny-random.gguf'), path.join(model, 'tiny-random.gguf'));
  installed(model);
  env.LLAMA_ARG_THREADS = '1';
}

const read = (rel) => fs.readFileSync(path.join(vault, rel), 'utf8');

// Front matter as people write it: a quoted title with a colon, block lists, a comment, a text
// that only looks like a number.
const RICH_BLOCK = '---\ntitle: "Plan: Q3"\ntags:\n  - work\n  - q3\n# who comes\nattendees:\n  - Ada\nrating: INF\n---\n';
const RICH = `${RICH_BLOCK}Agenda for the quarter.\n`;

// The note's front matter and body as PyYAML reads them.
async function yamlOf(rel) {
  const script = 'import sys, json, yaml\ntext = open(sys.argv[1]).read()\nblock, body = text[4:].split("\\n---\\n", 1)\n' +
    'print(json.dumps({"fm": yaml.safe_load(block), "body": body}))';
  const out = await exec('/usr/bin/python3', ['-c', script, path.join(vault, rel)]);
  return JSON.parse(typeof out === 'string' ? out : out.stdout);
}

async function openNotes(driver) {
  const rail = await until(() => $$(driver, '.rail-item[data-view="notes"]').then((f) => f[0]), 15000, 'the rail');
  await rail.click();
  await until(() => $$(driver, '[data-testid="notes-view"]').then((f) => f.length > 0), 5000, 'the notes view');
}

async function openFromList(driver, rel) {
  const row = await until(() => $$(driver, `.side-row.note[data-rel="${rel}"]`).then((f) => f[0]), 5000, `${rel} in the list`);
  await row.click();
  await until(async () => (await $$(driver, '.notes-title')).length > 0, 5000, 'the open note');
}

test('typing autosaves once after the last key; leaving the text writes at once', async ({ driver }) => {
  await openNotes(driver);
  await openFromList(driver, 'Trips/Plan.md');
  const area = await until(() => $$(driver, 'textarea.notes-text').then((f) => f[0]), 5000, 'the text area');
  await screenshot(driver, 'notes-edit.png');

  let writes = 0;
  const watcher = fs.watch(path.join(vault, 'Trips'), (type, name) => { if (name === 'Plan.md' && type === 'rename') writes++; });
  await area.click();
  await area.sendKeys(Key.END);
  // twenty changes in a row make one write once typing pauses
  await area.sendKeys('z'.repeat(20));
  await until(() => read('Trips/Plan.md').includes('z'.repeat(20)), 10000, 'the autosave');
  await until(async () => writes >= 1 && (await $(driver, '[data-testid="save-state"]').getText()) === 'Saved', 10000, 'the saved state');
  watcher.close();
  assert.equal(writes, 1, 'one write after typing');

  await area.sendKeys('!');
  await $(driver, '.notes-title').click();  // the text area loses focus
  await until(() => read('Trips/Plan.md').includes('z!'), 10000, 'the write on blur');
});

test('a new title changes the heading line, or renames a note without one', async ({ driver }) => {
  const title = await $(driver, '.notes-title');
  await driver.executeScript('arguments[0].select()', title);
  await title.sendKeys('Roadmap', Key.ENTER);
  await until(() => read('Trips/Plan.md').startsWith('# Roadmap\n'), 3000, 'the heading line');
  assert.ok(fs.existsSync(path.join(vault, 'Trips/Plan.md')));

  await openFromList(driver, 'Inbox/Garden.md');
  const garden = await $(driver, '.notes-title');
  await until(async () => (await garden.getAttribute('value')) === 'Garden', 3000, 'the Garden note');
  await driver.executeScript('arguments[0].select()', garden);
  await garden.sendKeys('Vegetable beds', Key.ENTER);
  await until(() => fs.existsSync(path.join(vault, 'Inbox/Vegetable beds.md')), 3000, 'the renamed file');
  assert.ok(!fs.existsSync(path.join(vault, 'Inbox/Garden.md')));
});

test('a tag is stored without its "#", and a task box flips its own line', async ({ driver }) => {
  const tab = await $(driver, '.note-tab[data-rel="Trips/Plan.md"]');
  assert.equal(await tab.getAttribute('textContent'), 'Roadmap');
  await tab.click();
  await until(async () => (await $(driver, '.notes-title').getAttribute('value')) === 'Roadmap', 3000, 'the Roadmap note');
  // the system's prompt dialog stands in for the person typing the tag
  await driver.executeScript('window.prompt = () => "#urgent"');
  await (await $(driver, '.notes-tags .link-btn')).click();
  await until(() => /^---\n[^]*tags:[^\n]*urgent[^]*\n---\n/.test(read('Trips/Plan.md')), 3000, 'the tag in the front matter');
  assert.ok(!read('Trips/Plan.md').includes('#urgent'));
  await until(async () => (await $(driver, '.notes-tags').getText()).includes('#urgent'), 3000, 'the chip');

  for (const b of await $$(driver, '.notes-foot .seg button')) if ((await b.getText()) === 'read') await b.click();
  const boxes = await until(() => $$(driver, '[data-testid="notes-read"] input[type="checkbox"]').then((f) => (f.length === 4 ? f : null)), 5000, 'four task boxes');
  await boxes[2].click();  // "* [ ] star", after a "+" item
  await until(() => read('Trips/Plan.md').includes('* [x] star'), 3000, 'the star task flipped');
  const text = read('Trips/Plan.md');
  assert.ok(text.includes('- [ ] pack') && text.includes('+ [ ] plus item') && text.includes('```\n- [ ] code\n```'));
  await screenshot(driver, 'notes-read.png');
});

test('adding a tag keeps the rest of the front matter as written, and a failed save says why', async ({ driver }) => {
  await openFromList(driver, 'Trips/Rich.md');
  await until(async () => (await $(driver, '.notes-title').getAttribute('value')) === 'Plan: Q3', 3000, 'the Rich note');
  await driver.executeScript('window.prompt = () => "new"');
  await (await $(driver, '.notes-tags .link-btn')).click();
  await until(() => read('Trips/Rich.md').includes('new'), 3000, 'the tag in the front matter');
  const text = read('Trips/Rich.md');
  for (const kept of ['title: "Plan: Q3"\n', '# who comes\nattendees:\n  - Ada\nrating: INF\n']) assert.ok(text.includes(kept), text);
  assert.deepEqual(await yamlOf('Trips/Rich.md'), {
    fm: { title: 'Plan: Q3', tags: ['work', 'q3', 'new'], attendees: ['Ada'], rating: 'INF' },
    body: 'Agenda for the quarter.\n',
  });

  // A FIFO where the note was: the core refuses to replace it, and the page shows its sentence.
  fs.unlinkSync(path.join(vault, 'Trips/Rich.md'));
  await exec('/usr/bin/mkfifo', [path.join(vault, 'Trips/Rich.md')]);
  await driver.executeScript('window.prompt = () => "later"');
  await (await $(driver, '.notes-tags .link-btn')).click();
  let seen = [];
  await until(async () => {
    seen = await driver.executeScript('return [...document.querySelectorAll(".toast")].map((t) => t.textContent.trim())');
    return seen.some((t) => t.endsWith('Trips/Rich.md: it is not a regular file.'));
  }, 10000, 'the error toast').catch((e) => { throw new Error(`${e.message}; toasts: ${JSON.stringify(seen)}`); });
  assert.ok(fs.lstatSync(path.join(vault, 'Trips/Rich.md')).isFIFO());
  fs.unlinkSync(path.join(vault, 'Trips/Rich.md'));
});

test('Ask your notes streams an answer with numbered sources that open their notes', async ({ driver }) => {
  await (await $(driver, '.notes-tabs [title="Ask your notes"]')).click();
  const box = await until(() => $$(driver, '.ask-compose textarea').then((f) => f[0]), 3000, 'the question box');
  await until(async () => (await $$(driver, '.ask-compose .error-text')).length === 0, 5000, 'the model to count as installed');
  await box.sendKeys('how do i make apple pie?');
  await box.sendKeys(Key.ENTER);
  // while the question is answered, the streamed text shows before the final answer
  await until(async () => {
    const texts = await $$(driver, '.ask-text');
    const steps = await $$(driver, '.ask-steps');
    if (!texts.length || !steps.length) return false;
    const [t, s] = await Promise.all([texts[texts.length - 1].getText(), steps[steps.length - 1].getText()]);
    return s === 'searching your vault…' && t !== '…' && t.length > 0;
  }, 50000, 'streamed text before the answer');
  const answer = await until(async () => {
    const steps = await $$(driver, '.ask-steps');
    if (!steps.length) return null;
    const t = await steps[steps.length - 1].getText();
    return t.startsWith('indexed · searched · ') ? t : null;
  }, 50000, 'the answer');
  assert.match(answer, /^indexed · searched · [1-5] sources$/);
  const sources = await $$(driver, '.ask-source');
  assert.ok(sources.length >= 1);
  assert.match(await sources[0].getText(), /^1\s*Apple/);
  await screenshot(driver, 'notes-ask.png');
  await sources[0].click();
  await until(async () => (await $(driver, '.notes-title').getAttribute('value')) === 'Apple', 5000, 'the source note open');
  assert.ok(fs.existsSync(path.join(vault, '.harlum/index.json')));
});

test('the palette clips a page served on this computer into a note and opens it', async ({ driver }) => {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end('<html><head><title>Bread &amp; Soup</title></head><body><nav>menu</nav><article><h2>Bread</h2><p>Knead it.</p></article></body></html>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/bread`;
  try {
    await driver.executeScript(`window.prompt = () => ${JSON.stringify(url)}`);
    await (await $(driver, '[data-testid="open-palette"]')).click();
    const input = await until(() => $$(driver, '[aria-label="Search or command"]').then((f) => f[0]), 3000, 'the palette');
    await input.sendKeys('Clip a web');
    await until(async () => (await $$(driver, '.palette-row[data-id="a-clip"]')).length > 0, 3000, 'the clip item');
    await input.sendKeys(Key.ENTER);
    await until(async () => (await $(driver, '.notes-title').getAttribute('value')) === 'Bread & Soup', 10000, 'the clipped note open');
    const text = read('Inbox/Bread & Soup.md');
    assert.match(text, new RegExp(`^---\\nsource: ${url.replace(/[/.]/g, '\\$&')}\\nclipped: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d\\n---\\n# Bread & Soup\\n\\n## Bread\\n\\nKnead it\\.\\n$`));
  } finally {
    server.close();
  }
});

test('a new folder the vault cannot hold says why, and the folder list stays as it was', async ({ driver }) => {
  // a file already holds the name
  fs.writeFileSync(path.join(vault, 'Receipts'), '');
  await driver.executeScript('window.prompt = () => "Receipts"');
  await (await $(driver, '.side-plus[title="New folder"]')).click();
  const said = `Could not create the folder ${path.join(vault, 'Receipts')}: a part of the path is not a folder.`;
  await until(async () => (await driver.executeScript('return [...document.querySelectorAll(".toast")].map((t) => t.textContent.trim())')).includes(said),
    10000, 'the reason in a toast');
  const folders = await driver.executeScript('return [...document.querySelectorAll(".side-row.folder .side-name")].map((e) => e.textContent)');
  assert.ok(!folders.includes('Receipts'), JSON.stringify(folders));
  await screenshot(driver, 'notes-new-folder-refused.png');
});

test('the list shows titles without direction marks or control characters; blank and dot folder names are refused alike', async ({ driver }) => {
  // a line break leaves a space; a title that shows as nothing gives way to the file's name
  const shown = await driver.executeScript(
    'return Object.fromEntries([...document.querySelectorAll(".side-row.note")].map((e) => [e.dataset.rel, e.querySelector(".side-name").textContent]))');
  assert.equal(shown['Odd/Bill.md'], 'billgpj.exe', JSON.stringify(shown));
  assert.equal(shown['Odd/Bell.md'], 'ctlbell', JSON.stringify(shown));
  assert.equal(shown['Odd/Lines.md'], 'Line1 Line2', JSON.stringify(shown));
  assert.equal(shown['Odd/Filler.md'], 'Filler', JSON.stringify(shown));
  const toasts = () => driver.executeScript('return [...document.querySelectorAll(".toast")].map((t) => t.textContent.trim())');
  const cases = [['..', 'needs more than dots'], ['\u200B..', 'needs more than dots'], ['\u200B\u200D', 'shows as nothing'],
    ['\u3164', 'shows as nothing'], ['\u2800\uFFA0', 'shows as nothing']];
  for (const [name, why] of cases) {
    await driver.executeScript(`window.prompt = () => ${JSON.stringify(name)}`);
    await (await $(driver, '.side-plus[title="New folder"]')).click();
    const said = `A folder cannot be called "${name}": its name ${why}.`;
    await until(async () => (await toasts()).includes(said), 10000, `the reason for ${JSON.stringify(name)} in a toast`);
  }
  const folders = await driver.executeScript('return [...document.querySelectorAll(".side-row.folder .side-name")].map((e) => e.textContent)');
  const blank = /^[\s\u00AD\u115F\u1160\u200B-\u200F\u2060-\u206F\u2800\u3164\uFEFF\uFFA0.]*$/;
  assert.ok(folders.every((f) => !blank.test(f)), JSON.stringify(folders));
  assert.deepEqual(fs.readdirSync(vault).filter((f) => blank.test(f)), []);
  await screenshot(driver, 'notes-odd-titles.png');
});

run({ beforeApp: prepare });
