// The Automations view in the real window: a folder chosen in the GTK folder dialog becomes a
// rule, a recording copied into it becomes a note with a notification, an unticked rule does
// nothing, and the rule set to make PDFs searchable gives a scan a text layer. Notifications go
// to dunst on the test's own session bus.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { By } from 'selenium-webdriver';
import { test, run, until, sleep, exec, artifacts, buildDir } from './lib/harness.mjs';
import { screenshot } from './lib/page.mjs';
import { startDunst, notifications } from './lib/notices.mjs';
import { chooseFolderInDialog } from './lib/dialogs.mjs';

const $$ = (driver, css) => driver.findElements(By.css(css));

function storedSettings(env) {
  const file = path.join(env.XDG_CONFIG_HOME, 'app.harlum.desktop', 'settings.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : {};
}

// A spoken sentence that the on-device recogniser reads well, as 16 kHz mono.
async function speech(dir, words) {
  const raw = path.join(dir, 'raw.wav');
  const wav = path.join(dir, 'speech.wav');
  await exec('flite', ['-voice', 'slt', '-t', words, '-o', raw]);
  await exec('sox', [raw, '-r', '16000', '-c', '1', '-b', '16', wav]);
  return wav;
}



let inbox;

test('a folder chosen in the dialog becomes a rule in settings.json', async ({ driver, env, home }) => {
  inbox = path.join(home, 'Recordings in');
  fs.mkdirSync(inbox);
  const rail = await until(async () => {
    for (const item of await $$(driver, '.rail-item')) if ((await item.getText()).includes('Automate')) return item;
    return null;
  }, 15000, 'the Automate rail item');
  await rail.click();
  await until(() => $$(driver, '[data-testid="automations-empty"]').then((f) => f.length === 1), 5000, 'the empty state');
  await screenshot(driver, 'automations-empty.png');

  await (await $$(driver, '[data-testid="watch-folder"]'))[0].click();
  await chooseFolderInDialog(env, inbox, 'Watch a folder');
  const row = await until(() => $$(driver, '[data-testid="automation-rule"]').then((f) => f[0]), 10000, 'the rule row');
  assert.equal(await row.findElement(By.css('strong')).getText(), 'Recordings in');
  assert.equal(await row.findElement(By.css('select')).getAttribute('value'), 'transcribe');
  // this computer has no subject cut-outs: the job is listed, marked, and cannot be picked
  const cutout = await row.findElement(By.css('option[value="cutout"]'));
  assert.equal(await cutout.getAttribute('disabled'), 'true');
  assert.equal(await cutout.getAttribute('textContent'), 'Cut out subject (not available on this system)');
  const open = await row.findElements(By.css('option:not([disabled])'));
  assert.equal(open.length, 6, 'the other six jobs can be picked');
  const rules = await until(() => storedSettings(env).automations, 5000, 'automations in settings.json');
  assert.equal(rules.length, 1);
  assert.deepEqual({ ...rules[0], id: 'x' }, { id: 'x', folder: inbox, action: 'transcribe', enabled: true });
  assert.match(rules[0].id, /^[0-9a-z]{1,8}$/);
});

test('a recording copied in becomes a note, shown in the activity list and announced', async ({ driver, env, home }) => {
  const wav = await speech(home, 'the meeting starts at nine in the morning');
  fs.copyFileSync(wav, path.join(inbox, 'standup.wav'));
  const entry = await until(() => $$(driver, '[data-testid="activity-entry"]').then((f) => f[0]), 40000, 'an activity entry');
  const text = await entry.getText();
  assert.match(text, /standup\.wav/);
  assert.match(text, /transcribe/i);
  assert.match(text, /Inbox\/Transcript · standup\.md/);
  const vault = path.join(home, 'Harlum Vault');
  const note = fs.readFileSync(path.join(vault, 'Inbox', 'Transcript · standup.md'), 'utf8');
  assert.match(note, /morning/);
  const seen = await until(async () => {
    const list = await notifications(env);
    return list.find((n) => n.summary === 'Harlum · transcribe' && n.body === 'standup.wav is done');
  }, 5000, 'the notification');
  assert.ok(seen);
  await screenshot(driver, 'automations-activity.png');
});

test('an unticked rule stays listed and its folder does nothing', async ({ driver, env, home }) => {
  const box = (await $$(driver, '[data-testid="automation-rule"] input[type="checkbox"]'))[0];
  await box.click();
  await until(() => storedSettings(env).automations?.[0]?.enabled === false, 5000, 'enabled false in settings.json');
  assert.equal((await $$(driver, '[data-testid="automation-rule"]')).length, 1);
  fs.copyFileSync(path.join(home, 'speech.wav'), path.join(inbox, 'later.wav'));
  await sleep(8000);  // longer than a scan and the settle time together
  assert.equal((await $$(driver, '[data-testid="activity-entry"]')).length, 1);
  assert.ok(!fs.existsSync(path.join(home, 'Harlum Vault', 'Inbox', 'Transcript · later.md')));
  await screenshot(driver, 'automations-unticked.png');
});

// An image-only PDF of a text page: the text laid out by trellick, rendered by pdftoppm, and the
// picture alone put back on a page.
async function scanPdf(dir, text, out) {
  await fs.promises.writeFile(path.join(dir, 'scan.txt'), text);
  await exec(path.join(buildDir, 'trellick'), ['text-to-pdf', '--file', path.join(dir, 'scan.txt'), '--out', path.join(dir, 'scan-text.pdf')]);
  await exec('pdftoppm', ['-r', '150', '-gray', '-singlefile', path.join(dir, 'scan-text.pdf'), path.join(dir, 'scan')]);
  const pgm = fs.readFileSync(path.join(dir, 'scan.pgm'));
  const head = pgm.subarray(0, 64).toString('latin1').match(/^P5\s+(\d+)\s+(\d+)\s+255\s/);
  const pixels = zlib.deflateSync(pgm.subarray(head[0].length));
  const draw = Buffer.from('q 612 0 0 792 0 0 cm /Im Do Q');
  const parts = [Buffer.from('%PDF-1.4\n')];
  const offsets = [];
  const add = (body, stream) => {
    offsets.push(parts.reduce((n, p) => n + p.length, 0));
    parts.push(Buffer.from(`${offsets.length} 0 obj\n${body}\n`));
    if (stream) parts.push(Buffer.from('stream\n'), stream, Buffer.from('\nendstream\n'));
    parts.push(Buffer.from('endobj\n'));
  };
  add('<< /Type /Catalog /Pages 2 0 R >>');
  add('<< /Type /Pages /Kids [3 0 R] /Count 1 >>');
  add('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im 4 0 R >> >> /Contents 5 0 R >>');
  add(`<< /Type /XObject /Subtype /Image /Width ${head[1]} /Height ${head[2]} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode /Length ${pixels.length} >>`, pixels);
  add(`<< /Length ${draw.length} >>`, draw);
  const xref = parts.reduce((n, p) => n + p.length, 0);
  parts.push(Buffer.from(`xref\n0 6\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}` +
    `trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`));
  fs.writeFileSync(out, Buffer.concat(parts));
}

test('a rule set to "Make searchable" gives a scanned PDF a text layer beside it', async ({ driver, env, home }) => {
  const rule = (await $$(driver, '[data-testid="automation-rule"]'))[0];
  await rule.findElement(By.css('select option[value="searchable"]')).click();
  await rule.findElement(By.css('input[type="checkbox"]')).click();
  await until(() => {
    const r = storedSettings(env).automations?.[0];
    return r?.action === 'searchable' && r.enabled;
  }, 5000, 'the searchable rule in settings.json');
  const scratch = fs.mkdtempSync(path.join(home, 'scan-'));
  await scanPdf(scratch, 'Lantern harbour copper\n', path.join(scratch, 'Receipt.pdf'));
  fs.renameSync(path.join(scratch, 'Receipt.pdf'), path.join(inbox, 'Receipt.pdf'));
  const out = path.join(inbox, 'Receipt searchable.pdf');
  const entry = await until(async () => {
    for (const e of await $$(driver, '[data-testid="activity-entry"]')) if ((await e.getText()).includes('Receipt.pdf')) return e;
    return null;
  }, 40000, 'the activity entry of the scan');
  assert.match(await entry.getText(), /searchable/i);
  assert.match(await entry.getText(), /Receipt searchable\.pdf/);
  const { stdout } = await exec('pdftotext', [out, '-']);
  assert.match(stdout, /Lantern harbour copper/);
  const seen = await until(async () => (await notifications(env)).find((n) => n.summary === 'Harlum · searchable' && n.body === 'Receipt.pdf is done'),
    5000, 'the notification');
  assert.ok(seen);
  await sleep(3000);  // the copy is the runner's own: it starts nothing, though it lies in the watched folder
  assert.equal((await $$(driver, '[data-testid="activity-entry"]')).length, 2);
  await screenshot(driver, 'automations-searchable.png');
});

// The first-run page is behind us, and a notification server listens on the session bus.
run({
  beforeApp: (env) => {
    const dir = path.join(env.XDG_CONFIG_HOME, 'app.harlum.desktop');
    fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(dir, 'settings.json'), JSON.stringify({ onboarded: true, theme_light_v3: true, prestage_engines: false }), { mode: 0o600 });
    return startDunst(env);
  },
});
