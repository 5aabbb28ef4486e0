// A first start in the real window: the welcome tour fetching packs from a loopback server, then
// Home with figures from a fixture history and vault, then Models getting and removing a pack.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { test, run, until, artifacts, buildDir, exec, invoke, opened, repo, withTimeout } from './lib/harness.mjs';
import { screenshot } from './lib/page.mjs';

const $ = (driver, css) => driver.findElement(By.css(css));
const $$ = (driver, css) => driver.findElements(By.css(css));
// the text as written (WebKit's driver reads some laid-out text as empty)
const text = (driver, css) => $(driver, css).then((e) => e.getAttribute('textContent')).then((t) => t.trim());
const noToast = (driver) => until(() => $$(driver, '.toast').then((t) => t.length === 0), 8000, 'the toast to leave');

function storedSettings(env) {
  const file = path.join(env.XDG_CONFIG_HOME, 'app.harlum.desktop', 'settings.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : {};
}

const vaultOf = (env) => path.join(env.HOME, 'Harlum Vault');
const NOW = Math.floor(Date.now() / 1000);

// Small archives laid out as the packs' arguments expect them.
const served = {
  'engine.sherpa': { 'sherpa-onnx/bin/README': 'stand-in engine folder' },
  'model.piper-lessac': { 'piper/model.onnx': 'x', 'piper/tokens.txt': 'x', 'piper/espeak-ng-data/phontab': 'x' },
  'model.kws-en': Object.fromEntries(['tokens.txt', 'encoder-epoch-12-avg-2-chunk-16-left-64.int8.onnx',
    'decoder-epoch-12-avg-2-chunk-16-left-64.int8.onnx', 'joiner-epoch-12-avg-2-chunk-16-left-64.int8.onnx']
    .map((f) => [`kws/${f}`, 'x'])),
};

async function prepare(env) {
  const dir = path.join(env.HOME, 'served');
  for (const [id, files] of Object.entries(served)) {
    const root = path.join(dir, 'src', id);
    for (const [rel, content] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
      fs.writeFileSync(path.join(root, rel), content);
    }
    await exec('tar', ['-cjf', path.join(dir, `${id}.tar.bz2`), '-C', root, '.']);
  }
  const server = spawn('python3', [path.join(repo, 'scripts/fixtures/pack_server.py'), dir], { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = await withTimeout(new Promise((resolve) => server.stdout.once('data', (d) => resolve(String(d).trim()))), 5000, 'the pack server');

  // the shipped catalogue, every address on the loopback server, nothing fetched on its own
  const catalogue = JSON.parse(fs.readFileSync(path.join(repo, 'config/packs.json'), 'utf8'));
  for (const p of catalogue.packs) {
    p.prestage = false;
    delete p.sha256;
    if (p.url) p.url = `http://127.0.0.1:${port}/${p.id}.tar.bz2`;
    for (const f of p.files ?? []) { f.url = `http://127.0.0.1:${port}/${p.id}-${f.name}`; delete f.sha256; }
  }
  // the photo tools' models are single files
  for (const p of catalogue.packs.filter((p) => p.kind === 'model' && p.capabilities?.includes('photo'))) {
    if (p.url) fs.writeFileSync(path.join(dir, `${p.id}.tar.bz2`), 'x');
    for (const f of p.files ?? []) fs.writeFileSync(path.join(dir, `${p.id}-${f.name}`), 'x');
  }
  const file = path.join(env.HOME, 'catalogue.json');
  fs.writeFileSync(file, JSON.stringify(catalogue));
  env.HARLUM_TEST_CATALOGUE = file;

  // a dictation history: 2 + 3 words today, 4 yesterday
  const history = path.join(env.XDG_DATA_HOME, 'Harlum', 'history.jsonl');
  fs.mkdirSync(path.dirname(history), { recursive: true });
  const entry = (ts, t) => JSON.stringify({ ts, text: t, engine: 'apple', pasted: true, seconds: 1.5 });
  fs.writeFileSync(history, [entry(NOW - 60, 'hello there'), entry(NOW - 30, ' three  more words '), entry(NOW - 86400, 'four words from yesterday')].join('\n') + '\n');

  // real files in the vault's Recordings and Attachments folders
  const vault = vaultOf(env);
  const invoiceText = path.join(env.HOME, 'invoice.txt');
  fs.writeFileSync(invoiceText, 'Invoice 42\n\nTotal 12.50\n');
  for (const [rel, age] of [['Recordings/Standup.wav', 100], ['Recordings/Standup.srt', 90], ['Attachments/Invoice.pdf', 200]]) {
    const p = path.join(vault, rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    // the invoice is a real PDF, so Home can show its first page
    if (rel.endsWith('.pdf')) await exec(path.join(buildDir, 'trellick'), ['text-to-pdf', '--file', invoiceText, '--out', p]);
    else fs.writeFileSync(p, 'x');
    fs.utimesSync(p, NOW - age, NOW - age);
  }
  return server;
}

async function packList(driver) {
  const r = await invoke(driver, 'list_packs', {});
  assert.ok(r.ok, r.err);
  return r.ok;
}

test('a first start shows the tour; it gets what was picked from the pack server and stores onboarded', async ({ driver, env }) => {
  await until(() => $$(driver, '[data-testid="first-run"]').then((f) => f.length), 15000, 'the tour');
  assert.equal(await text(driver, '.tour h1'), 'What should Harlum do for you?');
  assert.equal(await $(driver, '[data-choice="dictation"]').getAttribute('aria-pressed'), 'true');
  await $(driver, '[data-choice="read"]').click();
  await $(driver, '[data-choice="dictation"]').click();
  assert.equal(await $(driver, '[data-choice="read"]').getAttribute('aria-pressed'), 'true');
  assert.equal(await $(driver, '[data-choice="dictation"]').getAttribute('aria-pressed'), 'false');
  await screenshot(driver, 'tour-step-0.png');

  await $(driver, '[data-testid="tour-continue"]').click();
  const advice = (await invoke(driver, 'hardware_advice', {})).ok;
  await until(async () => (await text(driver, '.tour-text')) === advice.summary, 5000, 'the advice summary');
  const tts = advice.groups.find((g) => g.capability === 'tts').recommended;
  // the cards fade in: read them once they are shown
  await until(async () => (await text(driver, '[data-group="tts"]')).includes(tts.label), 3000, 'the voice card');
  await screenshot(driver, 'tour-step-1.png');

  await $(driver, '[data-testid="tour-continue"]').click();
  await until(() => $$(driver, '[data-testid="perm-keys"]').then((f) => f.length), 3000, 'the permissions step');
  await screenshot(driver, 'tour-step-2.png');

  await $(driver, '[data-testid="tour-continue"]').click();
  await until(() => $$(driver, '[data-testid="tour-summary"]').then((f) => f.length), 3000, 'the last step');
  const summary = await text(driver, '[data-testid="tour-summary"]');
  assert.match(summary, /1 model ready to fetch/);
  assert.match(summary, new RegExp(`${tts.size_mb} MB for what you picked`));
  const download = await until(() => driver.findElements(By.xpath('//button[contains(., "Download them now")]')).then((f) => f[0]), 3000, 'the button');
  await download.click();
  // the small fixture archives may be in before a busy machine lets the test look
  await until(async () => /Your models are (downloading in the background|ready)\./.test(await text(driver, '[data-testid="tour-summary"]')), 3000, 'started');
  await until(async () => {
    const packs = await packList(driver);
    return ['engine.sherpa', tts.id].every((id) => packs.find((p) => p.id === id)?.installed);
  }, 20000, 'the engine and the voice installed');
  await screenshot(driver, 'tour-step-3.png');

  await $(driver, '[data-testid="first-run-done"]').click();
  await until(() => $$(driver, 'nav.rail').then((f) => f.length), 5000, 'the frame');
  await until(() => storedSettings(env).onboarded === true, 3000, 'onboarded in settings.json');
});

test('Home greets, shows the figures of the fixture history and vault, tile states and recent files', async ({ driver, home }) => {
  await until(() => $$(driver, '[data-testid="home"]').then((f) => f.length), 5000, 'the home view');
  await noToast(driver);
  const hour = await driver.executeScript('return new Date().getHours()');
  const greeting = hour < 12 ? 'Good morning.' : hour < 18 ? 'Good afternoon.' : 'Good evening.';
  assert.equal(await text(driver, '.home-greeting'), greeting);

  const stat = (name) => text(driver, `[data-stat="${name}"]`);
  await until(async () => (await stat('words')) === '5', 5000, 'five words today');
  const notes = (await invoke(driver, 'notes_list', { folder: '', recursive: true })).ok.length;
  assert.equal(await stat('notes'), String(notes));
  assert.equal(await stat('packs'), '38 MB');
  assert.match(await text(driver, '[data-testid="home-stats"]'), /2 models on disk/);
  const caps = (await invoke(driver, 'get_caps', {})).ok;
  assert.equal(await stat('machine'), `${caps.hardware.memory_gb} GB · ${caps.hardware.arch}`);

  const tile = (title) => text(driver, `[data-tile="${title}"] > :last-child`);
  assert.equal(await tile('Read aloud'), 'ready');
  assert.equal(await tile('Record screen'), 'built in');
  assert.equal(await tile('Notes'), 'built in');
  assert.match(await tile('Chat'), /^\d+(\.\d)? (MB|GB)$/);

  const recent = await until(() => $$(driver, '[data-testid="recent"] .recent-card').then((r) => r.length >= 2 && r), 5000, 'the recent items');
  const titles = await Promise.all(recent.map((r) => r.findElement(By.css('strong')).getAttribute('textContent')));
  assert.deepEqual(titles.slice(0, 2), ['Standup', 'Invoice']);
  assert.match(await recent[0].getAttribute('textContent'), /Recording · /);
  // the PDF's first page is drawn by the helper as its preview; the recording keeps its icon
  await until(() => driver.executeScript(
    'const i = document.querySelectorAll(\'[data-testid="recent"] .recent-card\')[1].querySelector(".recent-thumb img"); return !!i && i.complete && i.naturalWidth > 0'),
  15000, 'the invoice preview');
  assert.equal((await recent[0].findElements(By.css('.recent-thumb img'))).length, 0);
  await screenshot(driver, 'home-view.png');
  await driver.executeScript('document.querySelector(\'[data-testid="recent"]\').scrollIntoView({ block: "center" })');
  await screenshot(driver, 'home-recent.png');

  await recent[0].click();
  await until(() => opened(home).some((p) => p.includes('Recordings')), 5000, 'the recording shown in the file manager');
  assert.equal((await $$(driver, '.toast-error')).length, 0);
});

test('Models lists every pack under "All models", filters, gets a pack to Installed and removes it', async ({ driver }) => {
  await $(driver, '.rail-item[data-view="models"]').click();
  await until(() => $$(driver, '[data-testid="models"]').then((f) => f.length), 5000, 'the models view');
  const packs = await packList(driver);
  const cards = () => $$(driver, '.pack-card').then((c) => c.length);
  await until(async () => (await cards()) === packs.filter((p) => p.fits_tier).length, 3000, 'the packs that fit');
  await until(() => $$(driver, '[data-testid="hardware-panel"]').then((f) => f.length), 5000, 'the hardware panel');
  await driver.executeScript('document.querySelector(\'[data-testid="content"]\').scrollTop = 0');
  // one group of the panel open at a time
  const rows = await $$(driver, '.advice-row');
  await rows[1].click();
  await until(async () => (await text(driver, '.advice-group.open')).includes('Comfortable on this computer'), 3000, 'the open group');
  await rows[0].click();
  assert.equal((await $$(driver, '.advice-group.open')).length, 1);
  const first = (await invoke(driver, 'hardware_advice', {})).ok.groups[0];
  assert.ok((await text(driver, '.advice-group.open')).includes(first.does), 'the first group is the open one');
  await screenshot(driver, 'models-fits.png');

  await driver.findElement(By.xpath('//button[.="All models"]')).click();
  await until(async () => (await cards()) === 52, 3000, '52 packs');
  assert.equal(packs.length, 52);
  // MLX needs Apple silicon: its packs and runtimes are shown as not available, with nothing to get
  for (const id of ['mlx.parakeet-v3', 'sidecar.stt-mlx']) {
    const card = await $(driver, `[data-pack="${id}"]`);
    const shown = (await card.getAttribute('textContent')).trim();
    assert.match(shown, /Not available on this computer/, id);
    assert.doesNotMatch(shown, /Get|Soon/, id);
  }
  await driver.executeScript('document.querySelector(\'[data-pack="mlx.parakeet-v3"]\').scrollIntoView()');
  await screenshot(driver, 'models-mlx.png');
  const other = await $$(driver, '[data-group="Other"]');
  assert.equal(other.length, 0);

  await driver.findElement(By.xpath('//button[.="On disk"]')).click();
  await until(async () => (await cards()) === 2, 3000, 'the two packs on disk');

  await driver.findElement(By.xpath('//button[.="All models"]')).click();
  const row = '[data-pack="model.kws-en"]';
  await $(driver, `${row} .get`).click();
  await until(async () => (await text(driver, row)).includes('Installed'), 20000, 'Installed');
  await driver.executeScript(`document.querySelector('${row}').scrollIntoView({ block: 'center' })`);
  await screenshot(driver, 'models-installed.png');
  assert.equal((await packList(driver)).find((p) => p.id === 'model.kws-en').installed, true);

  await $(driver, `${row} [title="Remove from disk"]`).click();
  await until(() => $$(driver, `${row} .get`).then((f) => f.length), 5000, 'the Get button again');
  assert.equal((await packList(driver)).find((p) => p.id === 'model.kws-en').installed, false);
});

test('the Photo tile offers no download it cannot make, and is ready once every photo tool has its model', async ({ driver }) => {
  await $(driver, '.rail-item[data-view="home"]').click();
  const tile = '[data-tile="Photo"]';
  const status = () => text(driver, `${tile} > :last-child`);
  await until(() => $$(driver, tile).then((f) => f.length), 5000, 'the Photo tile');
  // cut-outs are not made on this system, so no pack is recommended and nothing is offered
  assert.equal(await status(), 'needs a model');
  assert.equal((await $$(driver, `${tile} button`)).length, 0);
  const photo = (await packList(driver)).filter((p) => p.kind === 'model' && p.capabilities?.includes('photo')).map((p) => p.id);
  assert.ok(photo.length >= 4, photo.join());
  for (const id of photo.slice(1)) assert.equal((await invoke(driver, 'install_pack', { id })).err, undefined, id);
  const installed = async () => (await packList(driver)).filter((p) => photo.includes(p.id) && p.installed).length;
  await until(async () => (await installed()) === photo.length - 1, 20000, 'all but one photo model');
  assert.equal(await status(), 'needs a model');
  assert.equal((await invoke(driver, 'install_pack', { id: photo[0] })).err, undefined, photo[0]);
  await until(async () => (await installed()) === photo.length, 20000, 'every photo model');
  await until(async () => (await status()) === 'ready', 5000, 'the ready tile');
  await driver.executeScript(`document.querySelector('${tile}').scrollIntoView({ block: 'center' })`);
  await screenshot(driver, 'home-photo-ready.png');
});

await run({ beforeApp: prepare });
