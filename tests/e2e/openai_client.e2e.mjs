// The local HTTP interface through the official `openai` client: models, chat with and without
// streaming through the real llama-server (when the setup script has built it), a spoken WAV
// transcribed in all five answer formats, speech by the system voice, and embeddings by a fixture
// ONNX model made at test time (tests/support/make_embed_model.py).
// Needs no window: the server runs in harlum-call.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import OpenAI from 'openai';
import { buildDir, repo, scratchHome, withoutPrestaging, removeScratch, withTimeout, until, needComponent, Tally, exec } from './lib/harness.mjs';

const cache = process.env.HARLUM_SETUP_CACHE || '/var/cache/harlum-setup';
const llamaServer = path.join(cache, 'llama/bin/llama-server');
const tinyModel = path.join(cache, 'llama/tiny-random.gguf');
const haveLlama = fs.existsSync(llamaServer) && fs.existsSync(tinyModel);
const needLlama = () => needComponent(haveLlama, `llama-server or its tiny model is not in ${path.join(cache, 'llama')}`);
const onnxRuntime = path.join(cache, 'onnxruntime/lib/libonnxruntime.so.1');
const MODEL = 'model.lfm25-1.2b';

const { home, env } = scratchHome();
withoutPrestaging(env);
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
    needLlama();
    const r = await client.chat.completions.create({ model: MODEL, messages: [{ role: 'user', content: 'hi' }], max_tokens: 8 });
    assert.equal(r.object, 'chat.completion');
    assert.equal(typeof r.choices[0].message.content, 'string');
  }],
  ['chat streamed', async () => {
    needLlama();
    const stream = await client.chat.completions.create({ model: MODEL, messages: [{ role: 'user', content: 'hi' }], max_tokens: 8, stream: true });
    let chunks = 0;
    for await (const chunk of stream) { assert.equal(chunk.object, 'chat.completion.chunk'); chunks++; }
    assert.ok(chunks >= 2, `${chunks} chunks`);
  }],
  ['a stream whose engine dies half way raises an error in the client, and the next chat is answered', async () => {
    needLlama();
    // ignore_eos: the answer runs to max_tokens, long enough to be cut.
    const stream = await client.chat.completions.create({ model: MODEL, messages: [{ role: 'user', content: 'Tell me a long story.' }],
      max_tokens: 3000, ignore_eos: true, stream: true });
    let chunks = 0;
    let finish = null;
    await assert.rejects((async () => {
      for await (const chunk of stream) {
        finish = chunk.choices[0]?.finish_reason ?? finish;
        if (++chunks === 3) {
          const { stdout } = await exec('pgrep', ['-P', String(server.pid), '-x', 'llama-server']);
          process.kill(Number(stdout.trim().split('\n')[0]), 'SIGKILL');
        }
      }
    })(), // the error event, or (where none fits) the broken transfer
      (e) => e.message.includes('The language engine stopped answering.') || /terminated/.test(e.message));
    assert.equal(finish, null, `the answer ended (${finish}) before the engine was killed`);
    assert.ok(chunks >= 3, `${chunks} chunks`);
    // The engine is started again (its end is noticed a moment after the kill).
    await until(async () => {
      try {
        return (await client.chat.completions.create({ model: MODEL, messages: [{ role: 'user', content: 'hi' }], max_tokens: 4 })).object;
      } catch (e) {
        if (e.status === 502) return null;
        throw e;
      }
    }, 60000, 'an answer from the engine started again');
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
  ['speech is the real system voice as a WAV file', async () => {
    const answer = await client.audio.speech.create({ model: 'tts-1', voice: 'alloy', input: 'hello from the local interface', speed: 1.2 });
    assert.equal(answer.headers.get('content-type'), 'audio/wav');
    const spoken = path.join(home, 'spoken.wav');
    fs.writeFileSync(spoken, Buffer.from(await answer.arrayBuffer()));
    const seconds = Number(execFileSync('soxi', ['-D', spoken]).toString());
    assert.ok(seconds > 0.5 && seconds < 10, `${seconds} s`);
    await assert.rejects(client.audio.speech.create({ model: 'tts-1', voice: 'alloy', input: '   ' }),
      (e) => e.status === 400 && e.message.includes("missing 'input'"));
  }],
  ['embeddings come from the notes embedder, which the model list then names', async () => {
    needComponent(fs.existsSync(onnxRuntime), `the ONNX runtime is not at ${onnxRuntime}`);
    // The system embedder is not available here; an embedding pack beside the speech engine pack is.
    await assert.rejects(client.embeddings.create({ model: 'text-embedding-3-small', input: 'hi' }), (e) => e.status === 502);
    const packs = path.join(env.XDG_DATA_HOME, 'Harlum/packs');
    const installed = (dir) => fs.writeFileSync(path.join(dir, '.installed'), new Date().toISOString());
    const runtime = path.join(packs, 'engine.sherpa/sherpa-onnx/lib');
    fs.mkdirSync(runtime, { recursive: true });
    fs.copyFileSync(onnxRuntime, path.join(runtime, 'libonnxruntime.so.1'));
    installed(path.join(packs, 'engine.sherpa'));
    const embed = path.join(packs, 'model.embed-bge-small');
    fs.mkdirSync(embed, { recursive: true });
    const words = ['[PAD]', '[UNK]', '[CLS]', '[SEP]', 'hello', 'world', 'garden', 'tomatoes'];
    fs.writeFileSync(path.join(embed, 'tokenizer.json'), JSON.stringify({
      added_tokens: [], normalizer: { type: 'BertNormalizer', lowercase: true }, pre_tokenizer: { type: 'BertPreTokenizer' },
      post_processor: { type: 'BertProcessing', sep: ['[SEP]', 3], cls: ['[CLS]', 2] },
      model: { type: 'WordPiece', unk_token: '[UNK]', continuing_subword_prefix: '##', max_input_chars_per_word: 100,
        vocab: Object.fromEntries(words.map((w, i) => [w, i])) },
    }));
    execFileSync('/usr/bin/python3', [path.join(repo, 'tests/support/make_embed_model.py'), 'masked-sum', path.join(embed, 'model.onnx'), String(words.length)]);
    installed(embed);

    // The server sees the install once its event loop has woken to the packs folders' watch.
    const want = haveLlama ? [MODEL, 'model.embed-bge-small'] : ['model.embed-bge-small'];
    let ids = [];
    await until(async () => {
      ids = [];
      for await (const m of client.models.list()) ids.push(m.id);
      return JSON.stringify(ids) === JSON.stringify(want);
    }, 5000, 'the installed pack in the model list').catch(() => {});
    assert.deepEqual(ids, want);
    // The client asks for base64 by default and decodes it itself; a list of numbers on request.
    const r = await client.embeddings.create({ model: 'text-embedding-3-small', input: ['hello world', 'garden tomatoes'] });
    assert.equal(r.model, 'model.embed-bge-small');
    assert.deepEqual(r.data.map((d) => d.index), [0, 1]);
    for (const d of r.data) {
      assert.equal(d.embedding.length, 4);
      assert.ok(Math.abs(Math.hypot(...d.embedding) - 1) < 1e-5, `${d.embedding}`);
    }
    const plain = await client.embeddings.create({ model: 'x', input: 'hello world', encoding_format: 'float' });
    plain.data[0].embedding.forEach((v, i) => assert.ok(Math.abs(v - r.data[0].embedding[i]) < 1e-6));
  }],
];

const tally = new Tally();
for (const [name, fn] of tests) await tally.run(name, () => withTimeout(fn(), 240000, name));
server.kill('SIGTERM');
await new Promise((r) => server.once('exit', r));
removeScratch(home);
tally.end();
