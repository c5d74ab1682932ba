// Counts the tokens of every text in a JSON array with the three JavaScript o200k_base tokenizers
// and prints one JSON line per tokenizer: name, total tokens, a checksum of the per-text counts,
// and the best time of several full passes (after one warm-up pass over the first texts).
// Usage: node tokens_reference.mjs <directory holding node_modules> <texts.json> <passes>
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const [peers, textsFile, passesText] = process.argv.slice(2);
const passes = Number.parseInt(passesText ?? '3', 10);
const require = createRequire(path.join(path.resolve(peers), 'package.json'));
const texts = JSON.parse(fs.readFileSync(textsFile, 'utf8'));

const { Tiktoken } = require('js-tiktoken/lite');
const jsTiktoken = new Tiktoken(require('js-tiktoken/ranks/o200k_base'));
const wasm = require('@dqbd/tiktoken').get_encoding('o200k_base');
const gptTokenizer = await import(
  pathToFileURL(path.join(path.resolve(peers), 'node_modules/gpt-tokenizer/esm/encoding/o200k_base.js')).href);

const tokenizers = [
  ['@dqbd/tiktoken (WASM)', (t) => wasm.encode(t, [], []).length],
  ['js-tiktoken', (t) => jsTiktoken.encode(t, [], []).length],
  ['gpt-tokenizer', (t) => gptTokenizer.countTokens(t)],
];

function pass(count) {
  let total = 0;
  let checksum = 0;
  texts.forEach((text, i) => {
    const n = count(text);
    total += n;
    checksum = (checksum + n * ((i % 1000003) + 1)) % 1000000007;
  });
  return { total, checksum };
}

for (const [name, count] of tokenizers) {
  for (const text of texts.slice(0, 200)) count(text);
  let best = Infinity;
  let result;
  for (let p = 0; p < passes; ++p) {
    const start = process.hrtime.bigint();
    result = pass(count);
    best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9);
  }
  process.stdout.write(JSON.stringify({ name, tokens: result.total, checksum: result.checksum, seconds: best }) + '\n');
}
wasm.free();
