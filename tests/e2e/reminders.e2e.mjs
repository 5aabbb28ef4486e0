// Reminders of the file store in the real program: one missed while it was not running fires at
// start-up, and one added through the page bridge fires at its time, each once, on a private
// notification server (dunst on this run's session bus).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test, run, until, exec, invoke, buildDir, artifacts } from './lib/harness.mjs';
import { startDunst, notifications, displayedCount } from './lib/notices.mjs';

const pad = (n) => String(n).padStart(2, '0');
const localMinute = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;

async function setUp(env) {
  env.HARLUM_CALENDAR = 'files';
  const settings = path.join(env.XDG_CONFIG_HOME, 'app.harlum.desktop', 'settings.json');
  fs.mkdirSync(path.dirname(settings), { recursive: true });
  fs.writeFileSync(settings, JSON.stringify({ onboarded: true, theme_light_v3: true }));
  const missed = localMinute(new Date(Date.now() - 3600_000));
  const added = await exec(path.join(buildDir, 'trellick'), ['add-reminder', '--due', missed, '--notes', 'ring back before noon', '--', 'Missed call'], { env });
  assert.match(added.stdout, /"ok":true/);
  return startDunst(env);
}

test('a reminder missed while Harlum was not running fires once at start-up', async ({ env }) => {
  const shown = await until(async () => {
    const all = (await notifications(env)).filter((n) => n.summary === 'Missed call');
    return all.length ? all : null;
  }, 20000, 'the notification');
  assert.equal(shown.length, 1);
  assert.match(shown[0].body, /^ring back before noon\nwas due \d{4}-\d\d-\d\d \d\d:\d\d$/);
  const folder = path.join(env.XDG_DATA_HOME, 'Harlum', 'calendar', 'reminders');
  const [file] = fs.readdirSync(folder).filter((f) => f.endsWith('.ics'));
  assert.match(fs.readFileSync(path.join(folder, file), 'utf8'), /ACKNOWLEDGED:\d{8}T\d{6}Z/);
});

test('a reminder due in 3 s, added through the page bridge, notifies once', async ({ driver, env }) => {
  const due = new Date(Date.now() + 3000).toISOString().replace(/\.\d+Z$/, 'Z');
  const answer = await invoke(driver, 'reminder_add', { title: 'Stand up', notes: 'stretch', due });
  assert.ok(answer.ok, JSON.stringify(answer));
  assert.equal(answer.ok.due, due);
  await until(async () => (await displayedCount(env)) > 0, 15000, 'the notification on the screen');
  await exec('import', ['-window', 'root', path.join(artifacts, 'reminders-notification.png')], { env }).catch(() => {});
  await until(async () => (await notifications(env)).some((n) => n.summary === 'Stand up'), 5000, 'the notification');
  // once marked as acknowledged in its file, the reminder cannot fire again
  const folder = path.join(env.XDG_DATA_HOME, 'Harlum', 'calendar', 'reminders');
  await until(() => fs.readdirSync(folder).filter((f) => f.endsWith('.ics'))
    .map((f) => fs.readFileSync(path.join(folder, f), 'utf8'))
    .some((text) => text.includes('Stand up') && /ACKNOWLEDGED:\d{8}T\d{6}Z/.test(text)), 15000, 'the reminder marked as acknowledged');
  const all = await notifications(env);
  assert.equal(all.filter((n) => n.summary === 'Stand up').length, 1);
  assert.equal(all.filter((n) => n.summary === 'Missed call').length, 1);
  const bad = await invoke(driver, 'reminder_add', { title: 'Never', due: 'tomorrow' });
  assert.equal(bad.err, 'bad due date tomorrow');
});

run({ beforeApp: setUp });
