// The Documents view in the real window: files come in through the real file chooser (typed into
// its location bar) or a real drag from another window; every job runs the real helper and its
// files are checked with qpdf, pdftotext and the file system.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { test, run, until, exec, repo, buildDir, passWelcome, windowGeometry, viewportOrigin, opened, dragPointer } from './lib/harness.mjs';
import { $, $$, openView, screenshot, toastSays, vaultDir, press, buttonNamed } from './lib/page.mjs';
import { writeRgbPng } from './lib/png.mjs';
import { pickInDialog } from './lib/dialogs.mjs';

const trellick = path.join(buildDir, 'trellick');
let docs;
let dropped; // what the other window was given by a drag out of Harlum

// ---- fixtures --------------------------------------------------------------------------------

// An RGB PNG that looks like a photo to a compressor: gradients under fine noise.
function writePhoto(file, w, h) {
  let seed = 7;
  const rand = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
  writeRgbPng(file, w, h, (x, y) => {
    const n = rand() * 40;
    return [(x * 200) / w + n, (y * 200) / h + n, 120 + n];
  });
}

async function textPdf(name, text) {
  const txt = path.join(docs, `${name}.txt`);
  fs.writeFileSync(txt, text);
  await exec(trellick, ['text-to-pdf', '--file', txt, '--out', path.join(docs, `${name}.pdf`)]);
  fs.rmSync(txt);
  return path.join(docs, `${name}.pdf`);
}

async function makeFixtures(env) {
  docs = path.join(env.HOME, 'Papers');
  fs.mkdirSync(docs);
  await textPdf('one', 'Page one of the contract.\n\nThe parties agree to the terms below.\n');
  await textPdf('two', 'Page two of the contract.\n\nSigned in Leeds on the first of March.\n');
  // a scan: a text page rendered to a picture and put back into a PDF without a text layer
  const page = await textPdf('page', 'Invoice number 4711\n\nThe delivery of twelve chairs arrived on Monday morning.\n');
  await exec(trellick, ['pdf-render', page, '--out', path.join(docs, 'page.png'), '--scale', '2']);
  await exec(trellick, ['images-to-pdf', '--inputs', path.join(docs, 'page.png'), '--out', path.join(docs, 'scan.pdf')]);
  fs.rmSync(page);
  fs.rmSync(path.join(docs, 'page.png'));
  writePhoto(path.join(docs, 'holiday.png'), 1200, 900);
  await exec(trellick, ['images-to-pdf', '--inputs', path.join(docs, 'holiday.png'), '--out', path.join(docs, 'photos.pdf')]);
  writePhoto(path.join(env.HOME, 'signature.png'), 240, 90);
  fs.copyFileSync(path.join(docs, 'holiday.png'), path.join(docs, 'holiday.pdf'));
  // a three-page scan, each page a picture of a text page
  const scanned = [];
  for (const [i, line] of ['Minutes of the spring meeting', 'The budget for the garden grew', 'Next meeting in the autumn'].entries()) {
    const pdf = await textPdf(`scanpage${i + 1}`, `${line}.\n`);
    const png = path.join(docs, `scanpage${i + 1}.png`);
    await exec(trellick, ['pdf-render', pdf, '--out', png, '--scale', '2']);
    fs.rmSync(pdf);
    scanned.push(png);
  }
  await exec(trellick, ['images-to-pdf', '--inputs', scanned.join(','), '--out', path.join(docs, 'minutes.pdf')]);
  for (const png of scanned) fs.rmSync(png);
  await exec('qpdf', ['--empty', '--pages', path.join(docs, 'one.pdf'), path.join(docs, 'two.pdf'), path.join(docs, 'one.pdf'), '--',
    path.join(docs, 'three.pdf')]);
  await exec('qpdf', ['--encrypt', 'user', 'owner', '256', '--', path.join(docs, 'three.pdf'), path.join(docs, 'locked.pdf')]);
  // sixty pages: drawing them as pictures takes long enough to be watched
  const many = Array.from({ length: 20 }, () => path.join(docs, 'three.pdf'));
  await exec('qpdf', ['--empty', '--pages', ...many, '--', path.join(docs, 'sixty.pdf')]);
  await exec('/usr/bin/python3', ['-c', [
    'import docx, sys',
    'd = docx.Document()',
    "d.add_heading('Quarterly report', 1)",
    "d.add_paragraph('Revenue grew in every region, led by the north.')",
    'd.save(sys.argv[1])',
  ].join('\n'), path.join(docs, 'report.docx')]);
}

async function beforeApp(env) {
  await makeFixtures(env);
  const source = spawn('/usr/bin/python3', [path.join(repo, 'tests/e2e/lib/drag_source.py'),
    path.join(docs, 'one.pdf'), path.join(docs, 'holiday.png')], { env, stdio: 'ignore' });
  dropped = path.join(env.HOME, 'dropped.txt');
  const target = spawn('/usr/bin/python3', [path.join(repo, 'tests/e2e/lib/drop_target.py'), dropped], { env, stdio: 'ignore' });
  for (const name of ['^Harlum drag source$', '^Harlum drop target$'])
    await exec('xdotool', ['search', '--sync', '--onlyvisible', '--name', name], { env, timeout: 20000 });
  return [source, target];
}

// ---- driving the page --------------------------------------------------------------------------

// An option card of a choice, by the label in bold.
const choiceCard = (driver, label) => until(() => driver.executeScript(
  'return [...document.querySelectorAll(".ts-choice")].find((c) => c.querySelector("strong").textContent === arguments[0]) || null', label),
5000, `the choice ${label}`);

const step = (driver) => driver.executeScript('return document.querySelector("[data-testid=toolspace]")?.dataset.step ?? null');
const cards = (driver) => driver.executeScript('return [...document.querySelectorAll(".tool-card")].map((c) => c.dataset.tool)');


async function chooseFile(driver, env, file) {
  await press(() => buttonNamed(driver, 'Choose file…', '[data-testid="dropzone"] button'), 'the button');
  await pickInDialog(env, file);
}

async function openTool(driver, id) {
  await press(() => until(() => $$(driver, `.tool-card[data-tool="${id}"]`).then((f) => f[0]), 5000, `the card ${id}`), `the card ${id}`);
  await until(() => $$(driver, `[data-testid="toolspace"][data-tool="${id}"]`).then((f) => f.length === 1), 5000, `the ${id} workspace`);
}

const listedFiles = (driver) =>
  driver.executeScript('return [...document.querySelectorAll(".ts-file .ts-file-name")].map((e) => e.textContent)');

async function addFiles(driver, env, ...names) {
  for (const name of names) {
    const before = (await listedFiles(driver)).length;
    await chooseFile(driver, env, path.join(docs, name));
    await until(async () => (await listedFiles(driver)).length > before || (await listedFiles(driver)).includes(name), 10000, `${name} in the list`);
  }
}

async function runJob(driver) {
  await (await $(driver, '.ts-run')).click();
  return doneRows(driver);
}

// The result rows of the Done step, once they are shown.
async function doneRows(driver) {
  await until(async () => (await step(driver)) === '4', 150000, 'the Done step');
  // the result rows fade in: wait until each has
  await until(() => driver.executeScript(`const rows = [...document.querySelectorAll(".ts-result")];
    return rows.length > 0 && rows.every((r) => r.getAnimations().every((a) => a.playState === "finished"));`), 15000, 'the result rows');
  return driver.executeScript('return [...document.querySelectorAll(".ts-result .ts-file-name")].map((e) => e.title)');
}

async function continueToOptions(driver) {
  await press(() => buttonNamed(driver, 'Continue'), 'the button');
  await until(async () => (await step(driver)) === '2', 3000, 'the Options step');
}

async function backToHub(driver) {
  await press(() => buttonNamed(driver, 'All tools'), 'the button');
  await until(() => $$(driver, '[data-testid="toolspace"]').then((f) => f.length === 0), 5000, 'the hub');
}

const doneText = (driver) => $(driver, '.ts-done-bar').then((e) => e.getText());


async function windowCentre(env, name) {
  const id = (await exec('xdotool', ['search', '--onlyvisible', '--name', name], { env })).stdout.trim().split('\n')[0];
  await exec('xdotool', ['windowraise', id], { env });
  const g = await windowGeometry(env, id);
  return [g.X + Math.round(g.WIDTH / 2), g.Y + Math.round(g.HEIGHT / 2)];
}

// ---- the tests ---------------------------------------------------------------------------------

test('the hub shows every group with its tools', async ({ driver }) => {
  await passWelcome(driver);
  await openView(driver, 'documents');
  const groups = await driver.executeScript('return [...document.querySelectorAll(".tool-group")].map((g) => g.id)');
  assert.deepEqual(groups, ['group-convert', 'group-pdf', 'group-extract']);
  assert.equal((await cards(driver)).length, 21);
  assert.equal(await $(driver, '.page-title').getText(), 'Every document job, on this computer.');
  // the cards come in one after another
  await until(() => driver.executeScript('return document.getAnimations().every((a) => a.playState !== "running")'), 30000, 'the cards');
  await screenshot(driver, 'documents-hub.png');
});

test('a PDF and a PNG dragged onto the hub leave the four tools that take both', async ({ driver, env }) => {
  const zone = await $(driver, '.hub-drop [data-testid="dropzone"]');
  const zr = await zone.getRect();
  const o = await viewportOrigin(driver, env);
  const from = await windowCentre(env, '^Harlum drag source$');
  await dragPointer(env, from, [o.x + Math.round(zr.x + zr.width / 2), o.y + Math.round(zr.y + zr.height / 2)]);
  await until(async () => (await cards(driver)).length === 4, 10000, 'four tools');
  assert.deepEqual(await cards(driver), ['any-md', 'statement', 'receipts', 'table']);
  assert.equal(await $(driver, '.hub-selection .chip').getText(), '4 JOBS TAKE THESE FILES');
  assert.equal(await $$(driver, '[data-testid="toolspace"]').then((f) => f.length), 0);
  await screenshot(driver, 'documents-hub-dropped.png');
  await press(() => buttonNamed(driver, 'Clear'), 'the button');
  await until(async () => (await cards(driver)).length === 21, 3000, 'every tool again');
});

test('two PDFs chosen in the file chooser are merged, qpdf reads the result, and it drags out to another window', async ({ driver, env }) => {
  await openTool(driver, 'merge');
  await addFiles(driver, env, 'one.pdf');
  assert.match(await $(driver, '[data-testid="ts-hint"]').getText(), / · merging needs at least two$/);
  assert.equal(await $(driver, '.ts-run').isEnabled(), false);
  await addFiles(driver, env, 'two.pdf');
  assert.deepEqual(await listedFiles(driver), ['one.pdf', 'two.pdf']);
  await screenshot(driver, 'documents-merge-files.png');
  const [merged] = await runJob(driver);
  assert.match(await doneText(driver), /^Done\. /);
  await exec('qpdf', ['--check', merged]);
  assert.equal((await exec('qpdf', ['--show-npages', merged])).stdout.trim(), '2');
  await screenshot(driver, 'documents-merge-done.png');

  // the result row dragged onto another window hands it the file
  const row = await (await $(driver, '.ts-result')).getRect();
  const o = await viewportOrigin(driver, env);
  const to = await windowCentre(env, '^Harlum drop target$');
  await dragPointer(env, [o.x + Math.round(row.x + 60), o.y + Math.round(row.y + row.height / 2)], to);
  const given = await until(() => fs.existsSync(dropped) && fs.readFileSync(dropped, 'utf8').trim(), 5000, 'the dropped file');
  assert.equal(given, merged);
  // "Show in folder" opens the folder that holds it in the file manager
  await press(() => buttonNamed(driver, 'Show in folder', '.ts-result button'), 'Show in folder');
  await until(() => opened(env.HOME).includes(docs), 5000, 'the folder in the file manager');
  await backToHub(driver);
});

test('compressing a PDF of a photo shows the saving', async ({ driver, env }) => {
  await openTool(driver, 'compress');
  await addFiles(driver, env, 'photos.pdf');
  await continueToOptions(driver);
  const [small] = await runJob(driver);
  assert.ok(fs.statSync(small).size < fs.statSync(path.join(docs, 'photos.pdf')).size);
  await until(async () => /\d+% smaller\. The new file is next to the original\./.test(await doneText(driver)), 5000, 'the saving in the Done bar');
  // one figure wherever it is told (the core's note, the sizes line, the row), the nearest percent
  const told = `${await $(driver, '.ts-done-bar').getText()}\n${await $(driver, '.ts-result').getText()}`;
  const figures = [...told.matchAll(/(\d+)% smaller/g)].map((m) => Number(m[1]));
  assert.equal(figures.length, 3, told);
  const before = fs.statSync(path.join(docs, 'photos.pdf')).size;
  const after = fs.statSync(small).size;
  assert.deepEqual(figures, Array(3).fill(Math.round(100 - (after * 100) / before)), told);
  await screenshot(driver, 'documents-compress-done.png');
  await backToHub(driver);
});

test('two different passwords are refused; a PDF is locked and unlocked again', async ({ driver, env }) => {
  await openTool(driver, 'protect');
  await addFiles(driver, env, 'one.pdf');
  await continueToOptions(driver);
  const [pw, pw2] = await $$(driver, 'input[type="password"]');
  await pw.sendKeys('alpha-7');
  await pw2.sendKeys('alpha-8');
  await (await $(driver, '.ts-run')).click();
  await toastSays(driver, 'The two passwords differ.');
  assert.equal(await $(driver, '.ts-error').getText(), 'The two passwords differ.');
  assert.equal(await step(driver), '2');
  await screenshot(driver, 'documents-protect-differ.png');

  // the fields were drawn anew when the step came back; the typed values stayed
  const again = await $$(driver, 'input[type="password"]');
  assert.equal(await again[0].getAttribute('value'), 'alpha-7');
  await again[1].sendKeys(Key.BACK_SPACE, '7');
  const [locked] = await runJob(driver);
  // exit code 0: the file needs a password to open
  await exec('qpdf', ['--requires-password', locked]);
  await screenshot(driver, 'documents-protect-done.png');
  await backToHub(driver);

  await openTool(driver, 'unlock');
  await chooseFile(driver, env, locked);
  await until(async () => (await listedFiles(driver)).length === 1, 10000, 'the locked file');
  assert.match(await $(driver, '.ts-file .ts-file-meta').getText(), /locked/);
  await continueToOptions(driver);
  await (await $(driver, 'input[type="password"]')).sendKeys('alpha-7', Key.ENTER);
  await until(async () => (await step(driver)) === '4', 30000, 'the Done step');
  const [open] = await driver.executeScript('return [...document.querySelectorAll(".ts-result .ts-file-name")].map((e) => e.title)');
  const encrypted = await exec('qpdf', ['--is-encrypted', open]).then(() => true, () => false);
  assert.equal(encrypted, false);
  await screenshot(driver, 'documents-unlock-done.png');
  await backToHub(driver);
});

const pageText = async (pdf, n) => (await exec('pdftotext', ['-f', String(n), '-l', String(n), pdf, '-'])).stdout.trim();

test('a PDF is signed on its first page with a signature picture chosen in the dialog', async ({ driver, env }) => {
  await openTool(driver, 'sign');
  await addFiles(driver, env, 'three.pdf');
  await continueToOptions(driver);
  assert.equal(await $(driver, '[data-testid="ts-hint"]').getText(), 'Signature image is needed');
  await press(() => buttonNamed(driver, 'Choose', '.ts-option button'), 'the button');
  await pickInDialog(env, path.join(env.HOME, 'signature.png'));
  await until(async () => (await $(driver, '.ts-file-option input').getAttribute('value')) === 'signature.png', 5000, 'the chosen signature');
  await (await choiceCard(driver, 'Top left')).click();
  await (await choiceCard(driver, 'First page')).click();
  await screenshot(driver, 'documents-sign-options.png');
  const [signed] = await runJob(driver);
  await exec('qpdf', ['--check', signed]);
  // The signed page is flattened into a picture: only the first page lost its text.
  assert.equal(await pageText(signed, 1), '');
  assert.match(await pageText(signed, 2), /Page two of the contract/);
  assert.match(await pageText(signed, 3), /Page one of the contract/);
  assert.match(await doneText(driver), /signed on page 1/);
  await screenshot(driver, 'documents-sign-done.png');
  await backToHub(driver);
});

test('a scan is made searchable', async ({ driver, env }) => {
  await openTool(driver, 'ocr');
  await addFiles(driver, env, 'scan.pdf');
  assert.match(await $(driver, '.ts-file .ts-file-meta').getText(), /scan$/);
  await continueToOptions(driver);
  await (await $(driver, '.ts-option select')).sendKeys('English');
  const [searchable] = await runJob(driver);
  const { stdout } = await exec('pdftotext', [searchable, '-']);
  assert.match(stdout, /chairs/i);
  await screenshot(driver, 'documents-ocr-done.png');
  await backToHub(driver);
}, 180000);

test('an image changes format, a photo is shrunk, and a PDF becomes pictures', async ({ driver, env }) => {
  await openTool(driver, 'image-format');
  await addFiles(driver, env, 'holiday.png');
  await continueToOptions(driver);
  const [jpeg] = await runJob(driver);
  assert.match(jpeg, /\.jpe?g$/);
  assert.deepEqual([...fs.readFileSync(jpeg).subarray(0, 3)], [0xff, 0xd8, 0xff]);
  await backToHub(driver);

  await openTool(driver, 'shrink');
  await addFiles(driver, env, 'holiday.png');
  await continueToOptions(driver);
  await (await choiceCard(driver, 'Web · 1600 px')).click();
  const [small] = await runJob(driver);
  assert.ok(fs.existsSync(small));
  await until(async () => /\d+% smaller\./.test(await doneText(driver)), 5000, 'the saving');
  await screenshot(driver, 'documents-shrink-done.png');
  await backToHub(driver);

  await openTool(driver, 'pdf-images');
  await addFiles(driver, env, 'two.pdf');
  await continueToOptions(driver);
  const pictures = await runJob(driver);
  assert.equal(pictures.length, 1);
  assert.deepEqual([...fs.readFileSync(pictures[0]).subarray(1, 4)].map((c) => String.fromCharCode(c)).join(''), 'PNG');
  await screenshot(driver, 'documents-pdf-images-done.png');
  await backToHub(driver);
}, 180000);

test('To Markdown reads a Word file, and Save to notes opens the new note', async ({ driver, env }) => {
  await press(() => buttonNamed(driver, 'To Markdown', '.segmented button'), 'the button');
  await until(async () => (await $(driver, '.page-title').getText()) === 'Anything to Markdown.', 3000, 'the To Markdown tab');
  await chooseFile(driver, env, path.join(docs, 'report.docx'));
  const text = await until(() => $$(driver, '[data-testid="md-text"]').then((f) => f[0]), 15000, 'the Markdown');
  assert.match(await text.getText(), /# Quarterly report[\s\S]*Revenue grew in every region/);
  const chips = await driver.executeScript('return [...document.querySelectorAll(".md-chips .chip")].map((c) => c.textContent)');
  assert.equal(chips[0], 'Docx');
  await screenshot(driver, 'documents-markdown.png');
  await press(() => buttonNamed(driver, 'Save to notes', '.md-actions button'), 'the button');
  await toastSays(driver, 'Saved to Notes');
  await until(async () => (await $(driver, '[data-testid="content"]').getAttribute('data-view')) === 'notes', 5000, 'the Notes view');
  const inbox = path.join(vaultDir(env), 'Inbox');
  const notes = await until(() => fs.existsSync(inbox) && fs.readdirSync(inbox).filter((n) => n.endsWith('.md')), 5000, 'the note file');
  assert.equal(notes.length, 1);
  assert.match(fs.readFileSync(path.join(inbox, notes[0]), 'utf8'), /Revenue grew in every region/);
  // the note is titled by the Markdown's first line: the document's own title, from its file name
  assert.deepEqual(notes, ['report.md']);
  await until(async () => (await driver.executeScript('return document.querySelector(".notes-title")?.value')) === 'report', 5000, 'the note shown');
  await screenshot(driver, 'documents-markdown-note.png');
});

async function paletteRun(driver, text) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
  await until(() => $$(driver, '[role="dialog"][aria-label="Search and commands"]').then((f) => f.length === 1), 3000, 'the palette');
  await until(async () => (await driver.switchTo().activeElement().getAttribute('aria-label')) === 'Search or command', 2000, 'focus in the palette');
  await driver.switchTo().activeElement().sendKeys(text);
  const first = await until(() => $$(driver, '.palette-row').then((rows) => rows[0]), 3000, 'a result');
  assert.equal(await first.getAttribute('data-id'), 't-images-pdf');
  await driver.switchTo().activeElement().sendKeys(Key.ENTER);
}

test('the palette opens "Images to PDF" directly, from another view and from the Documents view', async ({ driver, env }) => {
  // from the Notes view, where the last test ended
  await paletteRun(driver, 'Images to PDF');
  await until(async () => (await $(driver, '[data-testid="content"]').getAttribute('data-view')) === 'documents', 5000, 'the Documents view');
  await until(() => $$(driver, '[data-testid="toolspace"][data-tool="images-pdf"]').then((f) => f.length === 1), 5000, 'the Images to PDF workspace');
  assert.deepEqual(await listedFiles(driver), []);
  await screenshot(driver, 'documents-palette-images-pdf.png');

  // with the Documents view shown and another workspace open, files in it
  await (await $(driver, '.ts-close')).click();
  await openTool(driver, 'merge');
  await addFiles(driver, env, 'one.pdf');
  await paletteRun(driver, 'Images to PDF');
  await until(() => $$(driver, '[data-testid="toolspace"][data-tool="images-pdf"]').then((f) => f.length === 1), 5000, 'the Images to PDF workspace');
  assert.deepEqual(await listedFiles(driver), []);
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(async () => (await cards(driver)).length === 21, 3000, 'the hub after Escape');
  await screenshot(driver, 'documents-hub-again.png');
});

test('a PDF is split into its pages, and Done shows the pieces', async ({ driver, env }) => {
  await openTool(driver, 'split');
  await addFiles(driver, env, 'three.pdf');
  await continueToOptions(driver);
  const pieces = () => fs.readdirSync(docs).filter((n) => /^three-\d{3}\.pdf$/.test(n));
  await (await $(driver, '.ts-run')).click();
  await until(() => pieces().length === 3, 60000, 'three pieces on disk');
  const written = Date.now();
  await until(async () => (await step(driver)) === '4', 60000, 'the Done step');
  // a figure for the report, not a check: how long Done followed the files
  console.log(`Done ${Date.now() - written} ms after the pieces were written`);
  const shown = await doneRows(driver);
  assert.equal(shown.length, 3);
  const texts = await Promise.all(shown.map((f) => exec('pdftotext', [f, '-']).then((r) => r.stdout)));
  assert.match(texts[0], /Page one/);
  assert.match(texts[1], /Page two/);
  assert.match(texts[2], /Page one/);
  await until(async () => /KB → \d+ KB\./.test(await doneText(driver)), 15000, 'the sizes in the Done bar');
  await screenshot(driver, 'documents-split-done.png');
  await backToHub(driver);
}, 120000);

test('a picture named .pdf is listed as the picture it is, and splitting it says why it cannot', async ({ driver, env }) => {
  await openTool(driver, 'split');
  await addFiles(driver, env, 'holiday.pdf');
  await until(async () => /^[\d.]+ [KM]B · 1200 × 900$/.test(await $(driver, '.ts-file .ts-file-meta').getText()), 10000, 'the picture size');
  await continueToOptions(driver);
  await (await $(driver, '.ts-run')).click();
  await until(async () => (await step(driver)) === '2', 30000, 'back at the options');
  assert.equal(await $(driver, '.ts-error').getText(), 'That PDF could not be opened: it is not a PDF.');
  await screenshot(driver, 'documents-split-not-a-pdf.png');
  await (await $(driver, '.ts-close')).click();
  await until(() => $$(driver, '[data-testid="toolspace"]').then((f) => f.length === 0), 5000, 'the hub');
});

test('a locked PDF says it has a password to remove; a PDF gone since it was added says so', async ({ driver, env }) => {
  await passWelcome(driver);
  await openView(driver, 'documents');
  await openTool(driver, 'split');
  await addFiles(driver, env, 'locked.pdf');
  await continueToOptions(driver);
  await (await $(driver, '.ts-run')).click();
  await until(async () => (await step(driver)) === '2', 30000, 'back at the options');
  assert.equal(await $(driver, '.ts-error').getText(), 'That PDF is password-protected; remove the password first.');
  await screenshot(driver, 'documents-split-locked.png');
  await (await $(driver, '.ts-close')).click();
  await until(() => $$(driver, '[data-testid="toolspace"]').then((f) => f.length === 0), 5000, 'the hub');

  fs.copyFileSync(path.join(docs, 'one.pdf'), path.join(docs, 'fleeting.pdf'));
  await openTool(driver, 'split');
  await addFiles(driver, env, 'fleeting.pdf');
  await continueToOptions(driver);
  fs.rmSync(path.join(docs, 'fleeting.pdf'));
  await (await $(driver, '.ts-run')).click();
  await until(async () => (await step(driver)) === '2', 30000, 'back at the options');
  assert.match(await $(driver, '.ts-error').getText(), /fleeting\.pdf does not exist\.$/);
  await (await $(driver, '.ts-close')).click();
  await until(() => $$(driver, '[data-testid="toolspace"]').then((f) => f.length === 0), 5000, 'the hub');
});

test('PDF to images says which page it is drawing, up to the last', async ({ driver, env }) => {
  await passWelcome(driver);
  await openView(driver, 'documents');
  await openTool(driver, 'pdf-images');
  await addFiles(driver, env, 'sixty.pdf');
  await continueToOptions(driver);
  await (await $(driver, '.ts-run')).click();
  const seen = [];
  await until(async () => {
    const [line] = await $$(driver, '[data-testid="job-progress"]');
    const text = line ? await line.getText().catch(() => '') : '';
    const m = /^Rendering page (\d+) of 60$/.exec(text);
    if (m) seen.push(Number(m[1]));
    if (m && seen.length === 1) await screenshot(driver, 'documents-progress-line.png');
    return (await step(driver)) === '4';
  }, 150000, 'the Done step');
  assert.ok(seen.length > 0, 'a page count was shown');
  assert.deepEqual([...seen].sort((a, b) => a - b), seen, 'the count only goes up');
  const shown = await doneRows(driver);
  assert.equal(shown.length, 24);
  await backToHub(driver);
}, 180000);

test('a three-page scan turned into Markdown says which page it is reading', async ({ driver, env }) => {
  await press(() => buttonNamed(driver, 'To Markdown', '.segmented button'), 'the button');
  await until(async () => (await $(driver, '.page-title').getText()) === 'Anything to Markdown.', 3000, 'the To Markdown tab');
  await chooseFile(driver, env, path.join(docs, 'minutes.pdf'));
  const seen = new Set();
  await until(async () => {
    const [line] = await $$(driver, '[data-testid="job-progress"]');
    const text = line ? await line.getText() : '';
    if (/^Reading page [123] of 3$/.test(text)) seen.add(text);
    return seen.size > 0;
  }, 30000, 'the page count');
  await screenshot(driver, 'documents-markdown-progress.png');
  const text = await until(() => $$(driver, '[data-testid="md-text"]').then((f) => f[0]), 120000, 'the Markdown');
  assert.match(await text.getText(), /spring meeting[\s\S]*garden[\s\S]*autumn/i);
  assert.equal((await $$(driver, '[data-testid="job-progress"]')).length, 0);
  await screenshot(driver, 'documents-markdown-scan.png');
}, 180000);

run({ beforeApp });
