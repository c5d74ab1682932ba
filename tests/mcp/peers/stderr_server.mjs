// A stdio server that talks on its standard error, as servers do when they fail.
// Usage: node stderr_server.mjs <mode> [args...]
//   exit <line>...          prints the lines and exits at start, before any message
//   refuse <line>...        prints the lines and answers initialize with an error
//   exit-in-call <line>...  serves; a "tools/call" prints the lines and exits
//   lines <count> <bytes>   prints <count> numbered lines of <bytes> bytes ("line 1 . . .") and a last line
//                           without a line feed, then exits
//   flood <megabytes>       prints that much, numbered lines, then serves
import { writeSync } from 'node:fs';
import { createInterface } from 'node:readline';

const [mode, ...rest] = process.argv.slice(2);
// Written at once, whatever reads the other end: what a server prints before it exits is there.
const say = (text) => writeSync(2, text);
const send = (message) => process.stdout.write(JSON.stringify(message) + '\n');

if (mode === 'exit') {
  say(rest.map((line) => line + '\n').join(''));
  process.exit(1);
}
if (mode === 'lines') {
  const [count, bytes] = rest.map(Number);
  for (let i = 1; i <= count; ++i) say(`line ${i} `.padEnd(bytes, '. ') + '\n');
  say('bye');
  process.exit(1);
}
if (mode === 'flood') {
  const line = (i) => `flood line ${i} `.padEnd(99, '.') + '\n';
  const lines = (Number(rest[0]) * 1024 * 1024) / 100;
  for (let i = 0; i < lines; i += 1000) {
    say(Array.from({ length: 1000 }, (_, k) => line(i + k)).join(''));
  }
}

createInterface({ input: process.stdin }).on('line', (text) => {
  const message = JSON.parse(text);
  if (message.method === 'initialize') {
    if (mode === 'refuse') {
      say(rest.map((line) => line + '\n').join(''));
      send({ jsonrpc: '2.0', id: message.id, error: { code: -32603, message: 'not configured' } });
      return;
    }
    send({
      jsonrpc: '2.0',
      id: message.id,
      result: { protocolVersion: '2025-11-25', capabilities: { tools: {} }, serverInfo: { name: 'stderr', version: '1' } },
    });
  }
  if (mode === 'exit-in-call' && message.method === 'tools/call') {
    say(rest.map((line) => line + '\n').join(''));
    process.exit(1);
  }
  if (message.method === 'ping') send({ jsonrpc: '2.0', id: message.id, result: {} });
});
