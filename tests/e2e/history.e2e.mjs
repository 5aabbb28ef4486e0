// The History view in the real window over a history file of 700 dictations with damaged lines.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { test, run, until } from './lib/harness.mjs';
import { $, $$, dataDir, localDate, openView, screenshot, seedSettings, toastSays, vaultDir } from './lib/page.mjs';

const historyFile = (env) => path.join(dataDir(env), 'history.jsonl');

function writeHistory(env) {
  const lines = [];
  const start = Math.floor(Date.now() / 1000) - 100000;
  for (let i = 0; i < 700; i++) {
    const text = i === 699 ? 'Payroll closes on Friday' : i === 698 ? 'Schedule the loan repayment' : `dictation number ${i}`;
    lines.push(JSON.stringify({ ts: start + i * 60, text, engine: 'apple', pasted: i % 2 === 0, seconds: 3.25, cleaned: i === 699 }));
    if (i === 650) lines.push('{"ts": 12, "text": "cut off', 'not json at all');
  }
  fs.mkdirSync(dataDir(env), { recursive: true });
  fs.writeFileSync(historyFile(env), lines.join('\n') + '\n');
}

const rows = (driver) => $$(driver, '[data-testid="history-row"]');
const found = (driver, css) => until(() => $$(driver, css).then((f) => f[0]), 5000, css);

test('the newest 500 show with their counts; damaged lines are skipped', async ({ driver }) => {
  await openView(driver, 'history');
  await until(async () => (await rows(driver)).length === 500, 15000, '500 rows');
  assert.match(await $(driver, '[data-testid="history-summary"]').getText(), /^500 dictations · 1,?502 words · stored only on this computer\.$/);
  const first = await (await rows(driver))[0].getText();
  assert.match(first, /Payroll closes on Friday/);
  assert.match(first, /·\s*built-in\s*·\s*3\.3s/);
  await screenshot(driver, 'history-view.png');
});

test('PAY keeps repayment and Payroll; the counts stay', async ({ driver }) => {
  await $(driver, 'input[aria-label="Search"]').sendKeys('PAY');
  await until(async () => (await rows(driver)).length === 2, 5000, 'two rows');
  const texts = await Promise.all((await rows(driver)).map((r) => r.getText()));
  assert.match(texts[0], /Payroll/);
  assert.match(texts[1], /repayment/);
  assert.match(await $(driver, '[data-testid="history-summary"]').getText(), /^500 dictations/);
  await screenshot(driver, 'history-filtered.png');
});

test("Add to today's note appends the line to the daily note", async ({ driver, env }) => {
  await (await rows(driver))[1].findElement(By.css('button[aria-label="Add to today\'s note"]')).click();
  await toastSays(driver, "Added to today's note");
  const daily = path.join(vaultDir(env), 'Daily', `${localDate()}.md`);
  await until(() => fs.existsSync(daily), 5000, 'the daily note');
  assert.match(fs.readFileSync(daily, 'utf8'), /\n- Schedule the loan repayment\n?$/);
});

test('Clear asks first, then removes the history file and empties the list', async ({ driver, env }) => {
  await (await found(driver, 'input[aria-label="Search"]')).sendKeys(Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE);
  await until(async () => (await rows(driver)).length === 500, 5000, 'the whole list again');
  await (await found(driver, '.danger-button')).click();
  const ask = await until(() => driver.switchTo().alert().catch(() => null), 3000, 'the confirmation');
  assert.equal(await ask.getText(), 'Delete all dictation history?');
  await ask.dismiss();
  // the page goes on past the dismissed question before the history is looked at again
  await until(() => driver.switchTo().alert().then(() => false, () => true), 3000, 'the confirmation to go');
  await until(async () => (await rows(driver)).length === 500, 5000, 'the list kept');
  assert.ok(fs.existsSync(historyFile(env)));
  await (await found(driver, '.danger-button')).click();
  await (await until(() => driver.switchTo().alert().catch(() => null), 3000, 'the confirmation')).accept();
  await until(() => !fs.existsSync(historyFile(env)), 5000, 'history.jsonl to go');
  const empty = await until(() => $$(driver, '.history-empty').then((f) => f[0]), 5000, 'the empty card');
  assert.equal(await empty.getText(), 'Nothing here yet.');
  assert.match(await $(driver, '[data-testid="history-summary"]').getText(), /^0 dictations · 0 words/);
  await screenshot(driver, 'history-cleared.png');
});

run({ beforeApp: (env) => { seedSettings(env); writeHistory(env); } });
