// The SDK side of http_bench: the @modelcontextprotocol/sdk Client over its
// StreamableHTTPClientTransport makes the same echo calls as our client, first one after another,
// then with `concurrency` calls in flight. Prints one JSON line per phase:
//   {"phase", "calls", "seconds", "p50Ms", "p99Ms"}
// Usage: node http_bench_sdk_client.mjs <url> <calls> <concurrency> <warm-up calls>
const sdkRoot = new URL('../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/', import.meta.url);
const load = (path) => import(new URL(path, sdkRoot).href);
const { Client } = await load('client/index.js');
const { StreamableHTTPClientTransport } = await load('client/streamableHttp.js');

const [url, calls = '2000', concurrency = '16', warmup = '200'] = process.argv.slice(2);
const client = new Client({ name: 'http-bench-sdk', version: '1.0.0' });
await client.connect(new StreamableHTTPClientTransport(new URL(url)));

const call = async (i) => {
  const start = process.hrtime.bigint();
  const result = await client.callTool({ name: 'echo', arguments: { message: `call ${i}` } });
  if (result.content?.[0]?.text !== `call ${i}`) throw new Error(`unexpected answer to call ${i}`);
  return Number(process.hrtime.bigint() - start) / 1e6;
};

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const report = (phase, latencies, seconds) => {
  const sorted = [...latencies].sort((a, b) => a - b);
  console.log(JSON.stringify({ phase, calls: latencies.length, seconds, p50Ms: percentile(sorted, 50), p99Ms: percentile(sorted, 99) }));
};

for (let i = 0; i < Number(warmup); i++) await call(i);

let latencies = [];
let start = process.hrtime.bigint();
for (let i = 0; i < Number(calls); i++) latencies.push(await call(i));
report('sequential', latencies, Number(process.hrtime.bigint() - start) / 1e9);

latencies = [];
let next = 0;
const worker = async () => {
  while (next < Number(calls)) latencies.push(await call(next++));
};
start = process.hrtime.bigint();
await Promise.all(Array.from({ length: Number(concurrency) }, worker));
report('concurrent', latencies, Number(process.hrtime.bigint() - start) / 1e9);
await client.close();
