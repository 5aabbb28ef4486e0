// A voice memo recorded from a note in the real window: a private PulseAudio hears a flite phrase,
// the memo lands in the vault's Attachments folder, the note embeds it and its player draws peaks.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { test, run, until } from './lib/harness.mjs';
import { $, $$, screenshot, seedSettings, vaultDir } from './lib/page.mjs';
import { play, spokenWav, startPulse } from './lib/audio.mjs';

let phrase;

async function beforeApp(env) {
  seedSettings(env, { prestage_engines: false });
  const inbox = path.join(vaultDir(env), 'Inbox');
  fs.mkdirSync(inbox, { recursive: true });
  fs.writeFileSync(path.join(inbox, 'Call.md'), '# Call\n\nnotes from the call\n');
  phrase = await spokenWav(env.HOME, 'remember to send the contract on friday', 'phrase');
  // A memo line whose file is no sound we can read: a WAV head declaring 65,535 channels.
  const attachments = path.join(vaultDir(env), 'Attachments');
  fs.mkdirSync(attachments, { recursive: true });
  const head = Buffer.alloc(44);
  head.write('RIFF', 0); head.writeUInt32LE(36 + 1024, 4); head.write('WAVEfmt ', 8); head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20); head.writeUInt16LE(65535, 22); head.writeUInt32LE(8000, 24); head.writeUInt32LE(8000 * 65535 * 2, 28);
  head.writeUInt16LE(65534, 32); head.writeUInt16LE(16, 34); head.write('data', 36); head.writeUInt32LE(1024, 40);
  fs.writeFileSync(path.join(attachments, 'broken.wav'), Buffer.concat([head, Buffer.alloc(1024)]));
  fs.writeFileSync(path.join(inbox, 'Broken.md'), '# Broken\n\n![Voice memo · 0:03](Attachments/broken.wav)\n');
  return startPulse(env, env.HOME);
}

test('a memo recorded in a note is saved, embedded and drawn', async ({ driver, env }) => {
  const rail = await until(() => $$(driver, '.rail-item[data-view="notes"]').then((f) => f[0]), 15000, 'the rail');
  await rail.click();
  const row = await until(() => $$(driver, '.side-row.note[data-rel="Inbox/Call.md"]').then((f) => f[0]), 10000, 'the note in the list');
  await row.click();
  await until(async () => (await $$(driver, '.notes-title')).length > 0, 5000, 'the open note');
  await (await $(driver, 'button[title="Record a voice memo"]')).click();
  await until(() => $$(driver, '.memo-caption').then((f) => f.length > 0), 10000, 'the recorder bar');
  await play(env, phrase);
  await screenshot(driver, 'memo-recording.png');
  await (await driver.findElement(By.xpath('//button[normalize-space(.)="Save"]'))).click();
  const attachments = path.join(vaultDir(env), 'Attachments');
  await until(() => fs.existsSync(attachments) && fs.readdirSync(attachments).some((f) => f.endsWith(' Call.wav')), 10000, 'the memo file');
  await until(() => fs.readFileSync(path.join(vaultDir(env), 'Inbox/Call.md'), 'utf8').includes('Attachments/'), 5000, 'the memo in the note');
  await until(() => $$(driver, '.waveform').then((f) => f.length > 0), 10000, 'the memo player');
  const widths = () => driver.executeScript('return [...document.querySelectorAll(".waveform span")].map((s) => s.getBoundingClientRect().width)');
  const bars = await until(async () => {
    const w = await widths();
    return w.length === 96 && w.every((x) => x > 0.5) && w;
  }, 10000, 'every peak drawn').catch(() => widths());
  assert.equal(bars.length, 96);
  assert.ok(bars.every((w) => w > 0.5), `every peak is drawn: ${bars.slice(0, 4)}`);
  await screenshot(driver, 'memo-saved.png');
  const errors = await $$(driver, '.toast.error');
  assert.equal(errors.length, 0);
});

test('a memo whose file is no sound says so in the words every reader gives', async ({ driver }) => {
  const row = await until(() => $$(driver, '.side-row.note[data-rel="Inbox/Broken.md"]').then((f) => f[0]), 10000, 'the note in the list');
  await row.click();
  const name = await until(async () => {
    const names = await $$(driver, '.memo-name');
    const text = names.length ? await names[0].getText() : '';
    return text.startsWith('this file') && text;
  }, 10000, 'the memo player with its sentence');
  assert.equal(name, 'this file has no audio track we can read');
  assert.equal(await (await $(driver, '.memo-play')).isEnabled(), false);
  await screenshot(driver, 'memo-unreadable.png');
});

run({ beforeApp });
