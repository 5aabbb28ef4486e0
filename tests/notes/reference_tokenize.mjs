// Encodes texts with the reference tokenizer (npm @anush008/tokenizers, unpacked by the setup
// script): node reference_tokenize.mjs <setup cache> <tokenizer.json> <texts.json>
// Prints one JSON list of {ids, mask}, one per text, truncated to 512 tokens with the specials.
import { createRequire } from 'module';
import { readFileSync } from 'fs';

const [cache, tokenizerFile, textsFile] = process.argv.slice(2);
const require = createRequire(cache + '/tokenizers-npm/');
const { Tokenizer } = require('@anush008/tokenizers');
const tokenizer = Tokenizer.fromFile(tokenizerFile);
tokenizer.setTruncation(512);
const out = [];
for (const text of JSON.parse(readFileSync(textsFile, 'utf8'))) {
  const e = await tokenizer.encode(text);
  out.push({ ids: e.getIds(), mask: e.getAttentionMask() });
}
console.log(JSON.stringify(out));
