// Prints js-tiktoken's o200k_base token count of every text in a JSON array, one per line, with
// special tokens treated as plain text.
// Usage: node token_counts.mjs <directory holding node_modules/js-tiktoken> <texts.json>
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const [peers, textsFile] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(peers), 'package.json'));
const { Tiktoken } = require('js-tiktoken/lite');
const encoder = new Tiktoken(require('js-tiktoken/ranks/o200k_base'));
const texts = JSON.parse(fs.readFileSync(textsFile, 'utf8'));
const out = texts.map((text) => encoder.encode(text, [], []).length);
process.stdout.write(out.join('\n') + '\n');
