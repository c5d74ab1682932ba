// The server's own time: a client that speaks the protocol over the server's stdio but only cuts
// the answers into lines, without parsing them (the cursor is read off the line's end). Any client
// takes at least this long; what a client adds to it is its own cost. Prints one JSON line.
// Usage: node catalog_floor_client.mjs [tools] [page size] [passes]
import { spawn } from 'node:child_process';

const [tools = '10000', pageSize = '0', passes = '5'] = process.argv.slice(2);
const server = new URL('catalog_server.mjs', import.meta.url).pathname;
const child = spawn(process.execPath, [server, tools, pageSize], { stdio: ['pipe', 'pipe', 'inherit'] });

let pending = [];
let answer = null;
child.stdout.on('data', (chunk) => {
  for (let newline = chunk.indexOf(10); newline >= 0; newline = chunk.indexOf(10)) {
    pending.push(chunk.subarray(0, newline));
    const line = pending.length === 1 ? pending[0] : Buffer.concat(pending);
    pending = [];
    chunk = chunk.subarray(newline + 1);
    const resolve = answer;
    answer = null;
    resolve(line);
  }
  if (chunk.length) pending.push(chunk);
});

let id = 0;
const request = (method, params) =>
  new Promise((resolve) => {
    answer = resolve;
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: ++id, method, ...(params && { params }) }) + '\n');
  });

await request('initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'floor', version: '1' } });
child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');

const listAll = async () => {
  let cursor;
  do {
    const line = await request('tools/list', cursor === undefined ? undefined : { cursor });
    const next = /"nextCursor":"([^"]*)"/.exec(line.subarray(Math.max(0, line.length - 200)).toString('latin1'));
    cursor = next ? next[1] : undefined;
  } while (cursor !== undefined);
};

await listAll();
let best = Infinity;
for (let p = 0; p < Number(passes); p++) {
  const start = process.hrtime.bigint();
  await listAll();
  best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e6);
}
child.kill();
console.log(JSON.stringify({ best_ms: best }));
