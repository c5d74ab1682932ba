#!/usr/bin/env node
// Turns the o200k_base data shipped in the npm package js-tiktoken into one C++ source file:
//  - every token's bytes concatenated in rank order, plus one length byte per rank (0 marks a
//    rank without a token), so the program embeds the vocabulary with no file read at run time;
//  - the pre-split pattern, which the program checks its hand-written scanner against in tests;
//  - a two-stage table of the Unicode classes the pattern uses, computed with this Node's own
//    regular-expression engine, the same engine js-tiktoken splits with.
//
// Usage: node gen_o200k_tables.mjs <js-tiktoken o200k_base.js> <output .cpp>
// The output is written beside its final name and renamed over it, so a failed run leaves none.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

// The split the program's scanner implements; a package carrying another pattern must fail the build.
const EXPECTED_PATTERN =
  "[^\\r\\n\\p{L}\\p{N}]?[\\p{Lu}\\p{Lt}\\p{Lm}\\p{Lo}\\p{M}]*[\\p{Ll}\\p{Lm}\\p{Lo}\\p{M}]+" +
  "('s|'S|'t|'T|'re|'rE|'Re|'RE|'ve|'vE|'Ve|'VE|'m|'M|'ll|'lL|'Ll|'LL|'d|'D)?|" +
  "[^\\r\\n\\p{L}\\p{N}]?[\\p{Lu}\\p{Lt}\\p{Lm}\\p{Lo}\\p{M}]+[\\p{Ll}\\p{Lm}\\p{Lo}\\p{M}]*" +
  "('s|'S|'t|'T|'re|'rE|'Re|'RE|'ve|'vE|'Ve|'VE|'m|'M|'ll|'lL|'Ll|'LL|'d|'D)?|" +
  "\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n/]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";

// Class bits; keep in step with src/catalog/o200k_tables.hpp.
const CLASSES = [
  [1, /^[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]$/u],  // may start a capitalised word
  [2, /^[\p{Ll}\p{Lm}\p{Lo}\p{M}]$/u],         // may continue a word
  [4, /^\p{L}$/u],
  [8, /^\p{N}$/u],
  [16, /^\s$/u],
  [32, /^[\r\n]$/u],
];
const BLOCK_BITS = 7;
const BLOCK = 1 << BLOCK_BITS;
const CODE_POINTS = 0x110000;

function fail(message) {
  console.error(`gen_o200k_tables: ${message}`);
  process.exit(1);
}

async function loadRanks(file) {
  if (!fs.existsSync(file)) fail(`${file} is missing; run tools/install-deps.sh (npm ci in tests/peers)`);
  const data = (await import(pathToFileURL(path.resolve(file)).href)).default;
  if (data.pat_str !== EXPECTED_PATTERN) fail('the package carries another pre-split pattern than o200k_base');
  const byRank = [];
  for (const line of data.bpe_ranks.split('\n').filter(Boolean)) {
    const [, offsetText, ...tokens] = line.split(' ');
    const offset = Number.parseInt(offsetText, 10);
    if (!Number.isInteger(offset) || offset < 0) fail(`bad rank offset ${offsetText}`);
    tokens.forEach((token, i) => {
      const bytes = Buffer.from(token, 'base64');
      if (bytes.length === 0 || bytes.length > 255) fail(`token of ${bytes.length} bytes at rank ${offset + i}`);
      if (byRank[offset + i] !== undefined) fail(`rank ${offset + i} given twice`);
      byRank[offset + i] = bytes;
    });
  }
  return { byRank, pattern: data.pat_str };
}

function classTable() {
  const classOf = new Uint8Array(CODE_POINTS);
  for (let cp = 0; cp < CODE_POINTS; cp++) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;  // never decoded from valid UTF-8
    const ch = String.fromCodePoint(cp);
    let bits = 0;
    for (const [bit, re] of CLASSES) if (re.test(ch)) bits |= bit;
    classOf[cp] = bits;
  }
  const blocks = new Map();
  const stage1 = [];
  const stage2 = [];
  for (let start = 0; start < CODE_POINTS; start += BLOCK) {
    const block = classOf.subarray(start, start + BLOCK);
    const key = Buffer.from(block).toString('latin1');
    let index = blocks.get(key);
    if (index === undefined) {
      index = blocks.size;
      blocks.set(key, index);
      stage2.push(...block);
    }
    stage1.push(index);
  }
  return { stage1, stage2: Buffer.from(stage2) };
}

// A C string literal in lines of about 100 bytes; octal escapes are always three digits so the
// next character can never extend them.
function cLiteral(bytes) {
  const lines = [];
  let line = '';
  for (const b of bytes) {
    if (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f) line += String.fromCharCode(b);
    else line += '\\' + b.toString(8).padStart(3, '0');
    if (line.length >= 100) {
      lines.push(`"${line}"`);
      line = '';
    }
  }
  if (line.length || !lines.length) lines.push(`"${line}"`);
  return lines.join('\n');
}

function numbers(values) {
  const lines = [];
  for (let i = 0; i < values.length; i += 24) lines.push(values.slice(i, i + 24).join(','));
  return lines.join(',\n');
}

const [ranksFile, outFile] = process.argv.slice(2);
if (!ranksFile || !outFile) fail('usage: gen_o200k_tables.mjs <o200k_base.js> <output.cpp>');

const { byRank, pattern } = await loadRanks(ranksFile);
const lengths = Buffer.alloc(byRank.length);
const parts = [];
for (let rank = 0; rank < byRank.length; rank++) {
  if (byRank[rank] === undefined) continue;
  lengths[rank] = byRank[rank].length;
  parts.push(byRank[rank]);
}
const tokenBytes = Buffer.concat(parts);
const { stage1, stage2 } = classTable();

const source = `// Generated by tools/gen_o200k_tables.mjs from js-tiktoken's o200k_base data. Do not edit.
#include "catalog/o200k_tables.hpp"

namespace korvane::o200k {

const std::size_t kRankCount = ${byRank.length};
const std::size_t kTokenBytesSize = ${tokenBytes.length};
const char kTokenBytes[] =
${cLiteral(tokenBytes)};
const char kTokenLengths[] =
${cLiteral(lengths)};

const char kSplitPattern[] =
${cLiteral(Buffer.from(pattern, 'utf8'))};

static_assert(kClassBlockBits == ${BLOCK_BITS}, "class blocks generated for another size");
const std::size_t kClassStage1Size = ${stage1.length};
const std::uint16_t kClassStage1[] = {
${numbers(stage1)}};
const std::size_t kClassStage2Size = ${stage2.length};
const char kClassStage2[] =
${cLiteral(stage2)};

}  // namespace korvane::o200k
`;

fs.mkdirSync(path.dirname(outFile), { recursive: true });
const tmp = `${outFile}.tmp`;
fs.writeFileSync(tmp, source);
fs.renameSync(tmp, outFile);
