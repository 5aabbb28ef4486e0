// The Photo view in the real window, with stand-in photo models in installed packs: a photo
// dragged in from another window, upscaled; two clicks select (the second, with Ctrl, excludes)
// and the selection is erased; a click blurs around a point.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test, run, until, exec, repo, passWelcome, windowGeometry, viewportOrigin, dragPointer } from './lib/harness.mjs';
import { $, $$, openView, screenshot, toastSays } from './lib/page.mjs';
import { writeRgbPng } from './lib/png.mjs';

const cache = process.env.HARLUM_SETUP_CACHE || '/var/cache/harlum-setup';
let photo;

// An RGB PNG: a dark left half and a bright right half with a little texture.
function writePhoto(file, w, h) {
  writeRgbPng(file, w, h, (x, y) => {
    const v = x < w / 2 ? 40 + ((x + y) % 2) * 30 : 190 + ((x + y) % 2) * 50;
    return [v, (v + y) % 256, 120];
  });
}

async function installPacks(env) {
  const packs = path.join(env.XDG_DATA_HOME, 'Harlum/packs');
  const installed = (id) => fs.writeFileSync(path.join(packs, id, '.installed'), '2026-12-14T00:00:00Z');
  const lib = path.join(packs, 'engine.sherpa/sherpa-onnx/lib');
  fs.mkdirSync(lib, { recursive: true });
  fs.copyFileSync(path.join(cache, 'onnxruntime/lib/libonnxruntime.so.1'), path.join(lib, 'libonnxruntime.so.1'));
  fs.mkdirSync(path.join(packs, 'engine.sherpa/sherpa-onnx/bin'), { recursive: true });
  for (const name of ['sherpa-onnx-offline', 'sherpa-onnx-offline-tts', 'sherpa-onnx-vad-microphone'])
    fs.writeFileSync(path.join(packs, 'engine.sherpa/sherpa-onnx/bin', name), '');
  installed('engine.sherpa');
  const models = {
    'model.upscale': [['realesrgan_x4plus.onnx', 'upscale']],
    'model.slimsam': [['vision_encoder.onnx', 'sam-encoder'], ['prompt_encoder_mask_decoder.onnx', 'sam-decoder']],
    'model.lama': [['lama_fp32.onnx', 'erase']],
    'model.depth-small': [['model.onnx', 'depth']],
  };
  for (const [id, files] of Object.entries(models)) {
    fs.mkdirSync(path.join(packs, id), { recursive: true });
    for (const [name, kind] of files)
      await exec('/usr/bin/python3', [path.join(repo, 'tests/support/make_photo_model.py'), kind, path.join(packs, id, name)]);
    installed(id);
  }
}

async function beforeApp(env) {
  await installPacks(env);
  photo = path.join(env.HOME, 'beach.png');
  writePhoto(photo, 160, 120);
  const source = spawn('/usr/bin/python3', [path.join(repo, 'tests/e2e/lib/drag_source.py'), photo], { env, stdio: 'ignore' });
  await exec('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Harlum drag source$'], { env, timeout: 20000 });
  return source;
}


const shownSrc = (driver) => $(driver, '.photo-picture').then((e) => e.getAttribute('src'));
const button = async (driver, label) => {
  for (const b of await $$(driver, '.photo-actions button')) if ((await b.getText()).trim() === label) return b;
  throw new Error(`no button ${label}`);
};
const tabButton = async (driver, label) => until(async () => {
  for (const b of await $$(driver, 'button')) if ((await b.getText()).trim() === label) return b;
  return null;
}, 5000, `the tab ${label}`);

// Clicks the picture at fractions of its box with the real pointer (xdotool), with a modifier
// key held when given ("ctrl").
async function clickPicture(driver, env, fx, fy, key) {
  const r = await (await $(driver, '[data-testid="photo-stage"]')).getRect();
  const o = await viewportOrigin(driver, env);
  const x = o.x + Math.round(r.x + r.width * fx), y = o.y + Math.round(r.y + r.height * fy);
  await exec('xdotool', ['mousemove', '--sync', String(x), String(y)], { env });
  if (key) await exec('xdotool', ['keydown', key], { env });
  await exec('xdotool', ['click', '1'], { env });
  if (key) await exec('xdotool', ['keyup', key], { env });
}

test('a photo dragged from another window is upscaled four times', async ({ driver, env }) => {
  await passWelcome(driver);
  await openView(driver, 'photo');
  await (await tabButton(driver, 'Upscale 4×')).click();
  const zone = await until(() => $$(driver, '[data-testid="dropzone"]').then((f) => f[0]), 5000, 'the drop zone');
  const zr = await zone.getRect();
  const o = await viewportOrigin(driver, env);
  const src = (await exec('xdotool', ['search', '--onlyvisible', '--name', '^Harlum drag source$'], { env })).stdout.trim().split('\n')[0];
  const sg = await windowGeometry(env, src);
  await exec('xdotool', ['windowraise', src], { env });
  const tx = o.x + Math.round(zr.x + zr.width / 2), ty = o.y + Math.round(zr.y + zr.height / 3);
  const sx = sg.X + 60, sy = sg.Y + 50;
  await dragPointer(env, [sx, sy], [tx, ty]);
  await until(() => $$(driver, '.photo-picture').then((f) => f.length === 1), 10000, 'the dropped photo');
  assert.match(decodeURIComponent(await shownSrc(driver)), /beach\.png$/);
  await (await button(driver, 'Upscale 4×')).click();
  await toastSays(driver, '640 × 480 saved to Attachments');
  await until(async () => decodeURIComponent(await shownSrc(driver)).endsWith(' beach upscaled.png'), 5000, 'the upscaled picture');
  await screenshot(driver, 'photo-upscaled.png');
});

test('two clicks select (the second, with Ctrl, excludes) and the selection is erased', async ({ driver, env }) => {
  await (await tabButton(driver, 'Select & erase')).click();
  await clickPicture(driver, env, 0.5, 0.5);
  await until(() => $$(driver, '.photo-overlay').then((f) => f.length === 1), 15000, 'the selection overlay');
  await clickPicture(driver, env, 0.75, 0.75, 'ctrl');
  await until(() => $$(driver, '.photo-point.exclude').then((f) => f.length === 1), 5000, 'the excluded point').catch(async (e) => {
    const classes = await driver.executeScript('return [...document.querySelectorAll(".photo-point")].map((p) => p.className)');
    throw new Error(`${e.message}; points: ${JSON.stringify(classes)}`);
  });
  assert.equal((await $$(driver, '.photo-point.include')).length, 1);
  await until(async () => (await $$(driver, '.photo-busy')).length === 0, 15000, 'the selection to finish');
  await screenshot(driver, 'photo-selected.png');
  await (await button(driver, 'Erase selection')).click();
  await until(async () => decodeURIComponent(await shownSrc(driver)).endsWith(' beach erased.png'), 15000, 'the erased picture');
  assert.equal((await $$(driver, '.photo-point')).length, 0);
  for (const overlay of await $$(driver, '.photo-overlay')) assert.equal(await overlay.getAttribute('src'), await shownSrc(driver));
  await screenshot(driver, 'photo-erased.png');
});

test('a click on Portrait blur shows the portrait', async ({ driver, env }) => {
  await (await tabButton(driver, 'Portrait blur')).click();
  await clickPicture(driver, env, 0.2, 0.5);
  await until(async () => decodeURIComponent(await shownSrc(driver)).endsWith(' erased portrait.png'), 15000, 'the portrait');
  await screenshot(driver, 'photo-portrait.png');
  await (await tabButton(driver, 'Cut out')).click();
  await until(() => $$(driver, '.error-text').then(async (f) => f.length && (await f[0].getText()).includes('not available')), 5000, 'the notice');
});

test('a cut-out asked for anyway is refused as unavailable here, and leaves no file', async ({ driver, env }) => {
  const answer = await driver.executeScript(
    'return window.__HARLUM__.invoke("remove_background", { path: arguments[0] }).then((ok) => ({ ok }), (e) => ({ message: e.message, kind: e.kind }))',
    photo);
  assert.deepEqual(answer, { message: 'subject cut-outs are not available on this system', kind: 'unavailable' });
  const attachments = path.join(env.HOME, 'Documents', 'Harlum', 'Attachments');
  const left = fs.existsSync(attachments) ? fs.readdirSync(attachments).filter((n) => n.includes('cutout')) : [];
  assert.deepEqual(left, []);
});

run({ beforeApp });
