// The local HTTP interface through the official `openai` client: models, chat with and without
// streaming through the real llama-server (when the setup script has built it), a spoken WAV
// transcribed in all five answer formats, and the routes whose functions are still to come.
// Needs no window: the server runs in harlum-call.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import OpenAI from 'openai';
import { buildDir, scratchHome, removeScratch, withTimeout } from './lib/harness.mjs';

const cache = process.env.HARLUM_SETUP_CACHE || '/var/cache/harlum-setup';
const llamaServer = path.join(cache, 'llama/bin/llama-server');
const tinyModel = path.join(cache, 'llama/tiny-random.gguf');
const haveLlama = fs.existsSync(llamaServer) && fs.existsSync(tinyModel);
const MODEL = 'model.lfm25-1.2b';

const { home, env } = scratchHome();
env.LLAMA_ARG_THREADS = '1';
if (haveLlama) {
  const packs = path.join(env.XDG_DATA_HOME, 'Harlum/packs');
  for (const [id, name, target] of [['engine.llama', 'llama-server', llamaServer], [MODEL, 'tiny.gguf', tinyModel]]) {
    fs.mkdirSync(path.join(packs, id), { recursive: true });
    fs.symlinkSync(target, path.join(packs, id, name));
    fs.writeFileSync(path.join(packs, id, '.installed'), new Date().toISOString());
  }
}

const server = spawn(path.join(buildDir, 'harlum-call'), ['--wait', '280', 'api_apply', '{"enabled":true,"port":0,"regenerate":false}'],
  { env, stdio: ['ignore', 'pipe', 'ignore'] });
const status = await withTimeout(new Promise((resolve, reject) => {
  let text = '';
  server.stdout.on('data', (d) => {
    text += d;
    const line = text.split('\n').find((l) => l.startsWith('{"ok"'));
    if (line) resolve(JSON.parse(line).ok);
  });
  server.on('exit', () => reject(new Error('harlum-call ended')));
}), 20000, 'the server start');

const client = new OpenAI({ baseURL: `http://127.0.0.1:${status.running}/v1`, apiKey: status.token, maxRetries: 0 });
const wav = path.join(home, 'memo.wav');
execFileSync('flite', ['-t', 'hello world, this is a short memo', '-o', wav]);

const tests = [
  ['models lists the system engines and installed packs', async () => {
    const ids = [];
    for await (const m of client.models.list()) ids.push(m.id);
    assert.deepEqual(ids, haveLlama ? [MODEL, 'apple'] : ['apple']);
  }],
  ['a wrong key is refused', async () => {
    const wrong = new OpenAI({ baseURL: client.baseURL, apiKey: 'hl-wrong', maxRetries: 0 });
    await assert.rejects(wrong.models.list(), (e) => e.status === 401 && e.message.includes('invalid or missing bearer token'));
  }],
  ['chat in one piece', async () => {
    if (!haveLlama) return 'skipped: llama-server is not built';
    const r = await client.chat.completions.create({ model: MODEL, messages: [{ role: 'user', content: 'hi' }], max_tokens: 8 });
    assert.equal(r.object, 'chat.completion');
    assert.equal(typeof r.choices[0].message.content, 'string');
  }],
  ['chat streamed', async () => {
    if (!haveLlama) return 'skipped: llama-server is not built';
    const stream = await client.chat.completions.create({ model: MODEL, messages: [{ role: 'user', content: 'hi' }], max_tokens: 8, stream: true });
    let chunks = 0;
    for await (const chunk of stream) { assert.equal(chunk.object, 'chat.completion.chunk'); chunks++; }
    assert.ok(chunks >= 2, `${chunks} chunks`);
  }],
  ['a spoken memo in the five answer formats', async () => {
    const ask = (format) => client.audio.transcriptions.create({ file: fs.createReadStream(wav), model: 'whisper-1', response_format: format });
    const json = await ask('json');
    assert.match(json.text, /hello/i);
    const verbose = await ask('verbose_json');
    assert.equal(verbose.task, 'transcribe');
    assert.ok(verbose.segments.length > 0 && verbose.segments[0].id === 0);
    assert.equal((await ask('text')).trim(), json.text);
    assert.match(await ask('srt'), /^1\n\d\d:\d\d:\d\d,\d{3} --> \d\d:\d\d:\d\d,\d{3}\n/);
    assert.match(await ask('vtt'), /^WEBVTT\n\n\d\d:\d\d:\d\d\.\d{3} --> /);
  }],
  ['speech and embeddings answer that they are not built yet', async () => {
    await assert.rejects(client.embeddings.create({ model: 'text-embedding-3-small', input: 'hi' }), (e) => e.status === 501);
    await assert.rejects(client.audio.speech.create({ model: 'tts-1', voice: 'alloy', input: 'hi' }), (e) => e.status === 501);
  }],
];

let passed = 0, failed = 0;
for (const [name, fn] of tests) {
  try {
    const note = await withTimeout(fn(), 240000, name);
    passed++;
    console.log(`ok - ${name}${note ? ` (${note})` : ''}`);
  } catch (e) {
    failed++;
    console.log(`not ok - ${name}: ${e.stack || e}`);
  }
}
server.kill('SIGTERM');
await new Promise((r) => server.once('exit', r));
removeScratch(home);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
