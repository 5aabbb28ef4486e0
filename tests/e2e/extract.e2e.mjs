// The extraction tools of the Documents view in the real window: a price table, a bank
// statement and two receipts, generated as PDFs, chosen in the real file chooser and read by the
// real helper; the Done step shows the rows chip and the preview, and the CSV is on disk.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test, run, until, attempt, exec, repo, passWelcome } from './lib/harness.mjs';
import { $, $$, openView, screenshot, press as pressOnce, buttonNamed as findButton } from './lib/page.mjs';
import { pickInDialog } from './lib/dialogs.mjs';

let docs;

// ---- fixtures: PDFs whose words stand at known places (Helvetica, positioned text) ------------

// `pages`: lists of [x, y from the top, text] in points on a 612 × 792 page, 13-point type.
async function writePdf(file, pages) {
  const script = String.raw`
import json, sys
sys.path.insert(0, sys.argv[3])
from raw_pdf import escape, write_text_pages
streams = [("BT /F1 13 Tf\n" + "\n".join("1 0 0 1 %g %g Tm (%s) Tj" % (x, 792 - y, escape(t)) for x, y, t in page) + "\nET").encode("cp1252")
           for page in json.loads(sys.argv[2])]
write_text_pages(sys.argv[1], streams)
`;
  await exec('/usr/bin/python3', ['-c', script, file, JSON.stringify(pages), path.join(repo, 'tests/support')]);
}

const lines = (rows, xs, top = 80, step = 24) =>
  rows.flatMap((row, i) => row.map((text, c) => [xs[c], top + i * step, text]).filter(([, , t]) => t !== ''));

async function makeFixtures(env) {
  docs = path.join(env.HOME, 'Papers');
  fs.mkdirSync(docs);
  const prices = [['Item', 'Unit', 'Qty', 'Price'], ['Apples', 'kg', '12', '3.50'], ['Green tea', 'box', '4', '12.90'],
    ['Bread', 'piece', '20', '2.40'], ['Olive oil', 'bottle', '6', '8.75']];
  const more = [['Honey', 'jar', '9', '6.30'], ['Rice', 'bag', '15', '1.95']];
  await writePdf(path.join(docs, 'prices.pdf'), [lines(prices, [60, 250, 360, 460]), lines(more, [60, 250, 360, 460])]);

  const xs = [50, 150, 400, 490];
  await writePdf(path.join(docs, 'konto.pdf'), [
    lines([['Kontoauszug Nr. 3'], ['Datum', 'Buchungstext', 'Betrag', 'Saldo'],
      ['01.03.2024', 'Anfangssaldo', '', '1.000,00'],
      ['04.03.2024', 'Miete Wohnung', '-850,00', '150,00'], ['', 'Dauerauftrag Vermieter'],
      ['06.03.2024', 'Gehalt Firma', '2.400,00', '2.550,00'], ['', 'Lohn Maerz'], ['Seite 1 von 2']], xs),
    lines([['Datum', 'Buchungstext', 'Betrag', 'Saldo'],
      ['11.03.2024', 'Kartenzahlung Supermarkt', '-45,90', '2.504,10'], ['', 'Filiale Nord'], ['Seite 2 von 2']], xs),
  ]);

  // Fifteen bookings, the debits printed without their minus sign (the balances prove it), and two
  // figures printed wrong, in rows 4 and 15 of the file: the second past the preview's twelve.
  const money = (v) => v.toFixed(2).replace(/\B(?=(\d{3})+\.)/g, ',');
  const november = [['Date', 'Details', 'Amount', 'Balance'], ['01.11.2026', 'Opening balance', '', '640.00']];
  let balance = 640;
  for (let i = 0; i < 15; i++) {
    const amount = i === 4 ? 1204.5 : -(10 + i);
    balance += amount;
    const printed = i === 2 || i === 13 ? Math.abs(amount) + 5 : Math.abs(amount);
    november.push([`${String(i + 2).padStart(2, '0')}.11.2026`, `Shop ${i + 1}`, money(printed), money(balance)]);
  }
  await writePdf(path.join(docs, 'november.pdf'), [lines(november, xs)]);

  // A row whose figures came out as smudge, a balance after it printed wrong, and the closing
  // balance below that says so.
  await writePdf(path.join(docs, 'march.pdf'), [
    lines([['Date', 'Details', 'Amount', 'Balance'], ['01.03.2026', 'Opening balance', '', '1,000.00'],
      ['03.03.2026', 'Grocer Leeds', '-46.45', '953.55'], ['05.03.2026', 'Salary Ashby', '1;1OO.OO', '2;O65:55'],
      ['07.03.2026', 'Book Shop', '-12.00', '4,053.55'], ['', 'Closing balance', '', '2,053.55']], xs),
  ]);

  await writePdf(path.join(docs, 'sonne.pdf'), [lines([['Cafe Sonne GmbH'], ['Rechnung Nr. 2024-0815'], ['Datum 12.03.2024'],
    ['Brot', '4,20'], ['Kaffee', '2,90'], ['MwSt 19%', '1,13'], ['Summe', '7,10 EUR']], [60, 300])]);
  await writePdf(path.join(docs, 'market.pdf'), [lines([['Corner Market'], ['88 Oak Street'], ['Receipt #48213'], ['March 5, 2024'],
    ['Coffee beans', '$14.50'], ['Tax', '$1.20'], ['Total', '$15.70']], [60, 300])]);
}

// ---- driving the page --------------------------------------------------------------------------

// The window is busy with recognition in this file: a longer wait for clicks and buttons.
const press = (find, what) => pressOnce(find, what, 15000);
const buttonNamed = (driver, label, scope = 'button') => findButton(driver, label, scope, 15000);

const step = (driver) => driver.executeScript('return document.querySelector("[data-testid=toolspace]")?.dataset.step ?? null');
const listedFiles = (driver) =>
  driver.executeScript('return [...document.querySelectorAll(".ts-file .ts-file-name")].map((e) => e.textContent)');


// Opens a tool from the hub. A click that lands while a card still fades in does nothing, so the
// card is clicked once it stands still, again until its workspace shows.
async function openTool(driver, id) {
  // each test starts from wherever the last one ended, also when that one failed early
  await passWelcome(driver);
  const [content] = await $$(driver, '[data-testid="content"]');
  if (!content || (await content.getAttribute('data-view')) !== 'documents') await openView(driver, 'documents');
  const open = () => $$(driver, `[data-testid="toolspace"][data-tool="${id}"]`).then((f) => f.length === 1);
  // a test that failed half-way may have left its workspace open
  const [close] = await $$(driver, '.ts-close');
  if (close) {
    await close.click();
    await until(() => $$(driver, '[data-testid="toolspace"]').then((f) => f.length === 0), 15000, 'the hub');
  }
  await until(async () => {
    if (await open()) return true;
    const [card] = await $$(driver, `.tool-card[data-tool="${id}"]`);
    if (!card || !(await driver.executeScript('return arguments[0].getAnimations().every((a) => a.playState === "finished")', card))) return false;
    await card.click().catch(() => {});
    return attempt(open, 5000, 'the workspace').catch(() => false);
  }, 60000, `the ${id} workspace`);
}

async function addFiles(driver, env, ...names) {
  for (const name of names) {
    const before = (await listedFiles(driver)).length;
    await press(() => buttonNamed(driver, 'Choose file…', '[data-testid="dropzone"] button'), 'the button');
    await pickInDialog(env, path.join(docs, name));
    await until(async () => (await listedFiles(driver)).length > before, 10000, `${name} in the list`);
  }
}

// Runs the job and answers what the extraction card shows: the chip, the header and the rows.
async function extractAndRead(driver) {
  await (await $(driver, '.ts-run')).click();
  await until(async () => (await step(driver)) === '4', 150000, 'the Done step');
  await until(() => $$(driver, '[data-testid="ts-extraction"]').then((f) => f.length === 1), 15000, 'the extraction card');
  return driver.executeScript(`
    const card = document.querySelector('[data-testid="ts-extraction"]');
    return {
      chip: card.querySelector('.chip').textContent.trim(),
      header: [...card.querySelectorAll('thead th')].map((e) => e.textContent),
      rows: [...card.querySelectorAll('tbody tr')].map((r) => [...r.querySelectorAll('td')].map((e) => e.textContent)),
      note: document.querySelector('[data-testid="ts-note"]').textContent,
    };`);
}

async function backToHub(driver) {
  await press(() => buttonNamed(driver, 'All tools'), 'the button');
  await until(() => $$(driver, '[data-testid="toolspace"]').then((f) => f.length === 0), 15000, 'the hub');
}

// ---- the tests ---------------------------------------------------------------------------------

test('Table to CSV on a two-page price list shows its rows and writes prices.csv', async ({ driver, env }) => {
  await openTool(driver, 'table');
  await addFiles(driver, env, 'prices.pdf');
  const shown = await extractAndRead(driver);
  assert.equal(shown.chip, '7 rows');
  assert.equal(shown.note, 'Done. 7 rows × 4 columns');
  assert.deepEqual(shown.header, ['Column 1', 'Column 2', 'Column 3', 'Column 4']);
  assert.deepEqual(shown.rows[2], ['Green tea', 'box', '4', '12.90']);
  assert.deepEqual(shown.rows[6], ['Rice', 'bag', '15', '1.95']);
  assert.equal(fs.readFileSync(path.join(docs, 'prices.csv'), 'utf8'),
    'Item,Unit,Qty,Price\nApples,kg,12,3.50\nGreen tea,box,4,12.90\nBread,piece,20,2.40\nOlive oil,bottle,6,8.75\nHoney,jar,9,6.30\nRice,bag,15,1.95\n');
  await screenshot(driver, 'extract-table-done.png');
  await backToHub(driver);
}, 180000);

test('Bank statement to CSV joins wrapped booking texts and skips headings and page footers', async ({ driver, env }) => {
  await openTool(driver, 'statement');
  await addFiles(driver, env, 'konto.pdf');
  const shown = await extractAndRead(driver);
  assert.equal(shown.chip, '4 rows');
  assert.equal(shown.note, 'Done. 4 transactions, movements sum to 1504.10');
  assert.deepEqual(shown.header, ['Date', 'Description', 'Amount', 'Balance']);
  assert.deepEqual(shown.rows, [
    ['2024-03-01', 'Anfangssaldo', '', '1000.00'],
    ['2024-03-04', 'Miete Wohnung Dauerauftrag Vermieter', '-850.00', '150.00'],
    ['2024-03-06', 'Gehalt Firma Lohn Maerz', '2400.00', '2550.00'],
    ['2024-03-11', 'Kartenzahlung Supermarkt Filiale Nord', '-45.90', '2504.10'],
  ]);
  assert.ok(fs.existsSync(path.join(docs, 'konto.csv')));
  await screenshot(driver, 'extract-statement-done.png');
  await backToHub(driver);
}, 180000);

test('a statement whose amounts the balances contradict marks those rows and names those past the preview', async ({ driver, env }) => {
  await openTool(driver, 'statement');
  await addFiles(driver, env, 'november.pdf');
  const shown = await extractAndRead(driver);
  // Twelve debits the balances prove, two figures that neither sign fits, kept as read, and one credit.
  assert.equal(shown.note, 'Done. 16 transactions, movements sum to 1043.50; 2 amounts disagree with their balances');
  assert.equal(shown.chip, '16 rows');
  assert.deepEqual(shown.rows[2], ['2026-11-03', 'Shop 2', '-11.00', '619.00']);
  const marked = await driver.executeScript(
    'return [...document.querySelectorAll("[data-testid=ts-extraction] tbody tr")].map((r) => r.classList.contains("ts-disagrees"))');
  assert.deepEqual(marked, Array.from({ length: 12 }, (_, i) => i === 3));
  const [hint] = await $$(driver, '[data-testid="ts-disagreeing"]');
  assert.ok(hint, 'the warning above the rows');
  const [further] = await $$(driver, '[data-testid="ts-further"]');
  assert.equal(await further.getText(), 'Row 15 of the file, past those shown here, is marked too: check it in the CSV.');
  await screenshot(driver, 'extract-statement-disagreeing.png');
  await backToHub(driver);
}, 180000);

test('a statement row that could not be read and a balance the closing balance contradicts are marked', async ({ driver, env }) => {
  await openTool(driver, 'statement');
  await addFiles(driver, env, 'march.pdf');
  const shown = await extractAndRead(driver);
  assert.equal(shown.note, "Done. 4 transactions, movements sum to -58.45; 1 without amount or balance (row 3); " +
    "1 balance disagrees with the statement's balance line");
  const marked = await driver.executeScript(
    'return [...document.querySelectorAll("[data-testid=ts-extraction] tbody tr")].map((r) => r.classList.contains("ts-disagrees"))');
  assert.deepEqual(marked, [false, false, true, true]);
  for (const id of ['ts-unread', 'ts-disagreeing']) assert.ok((await $$(driver, `[data-testid="${id}"]`)).length, id);
  await screenshot(driver, 'extract-statement-unread.png');
  await backToHub(driver);
}, 180000);

test('Receipts and invoices to CSV gives one row per receipt', async ({ driver, env }) => {
  await openTool(driver, 'receipts');
  await addFiles(driver, env, 'sonne.pdf', 'market.pdf');
  const shown = await extractAndRead(driver);
  assert.equal(shown.chip, '2 rows');
  assert.equal(shown.note, 'Done. 2 documents, totals add up to 22.80');
  assert.deepEqual(shown.header, ['File', 'Vendor', 'Date', 'Total', 'Tax', 'Currency', 'Number']);
  assert.deepEqual(shown.rows, [
    ['sonne.pdf', 'Cafe Sonne GmbH', '2024-03-12', '7.10', '1.13', 'EUR', '2024-0815'],
    ['market.pdf', 'Corner Market', '2024-03-05', '15.70', '1.20', 'USD', '48213'],
  ]);
  assert.ok(fs.existsSync(path.join(docs, 'receipts.csv')));
  await screenshot(driver, 'extract-receipts-done.png');
  await backToHub(driver);
}, 180000);

test('a price list extracted again as a statement says why nothing was written', async ({ driver, env }) => {
  const written = () => fs.readdirSync(docs).filter((f) => f.endsWith('.csv')).sort();
  const before = written();
  await openTool(driver, 'statement');
  await addFiles(driver, env, 'prices.pdf');
  await (await $(driver, '.ts-run')).click();
  const error = await until(() => $$(driver, '.ts-error').then(async (f) => f.length && (await f[0].getText())), 120000, 'the error');
  assert.equal(error, 'No dated lines with amounts were found; is this a bank statement?');
  assert.deepEqual(written(), before);
  await screenshot(driver, 'extract-statement-refused.png');
}, 180000);

run({ beforeApp: makeFixtures });
