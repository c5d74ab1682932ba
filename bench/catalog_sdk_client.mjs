// Times how long the SDK's own Client takes to list every tool of bench/catalog_server.mjs over
// stdio: one warm-up listing, then the best of several. Prints one JSON line.
// Usage: node catalog_sdk_client.mjs [tools] [page size] [passes]
const sdkRoot = new URL('../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/', import.meta.url);
const load = (path) => import(new URL(path, sdkRoot).href);
const { Client } = await load('client/index.js');
const { StdioClientTransport } = await load('client/stdio.js');

const [tools = '10000', pageSize = '0', passes = '5'] = process.argv.slice(2);
const server = new URL('catalog_server.mjs', import.meta.url).pathname;
const client = new Client({ name: 'catalog-bench', version: '1.0.0' });
await client.connect(new StdioClientTransport({ command: process.execPath, args: [server, tools, pageSize] }));

const listAll = async () => {
  let count = 0;
  let cursor;
  do {
    const page = await client.listTools(cursor === undefined ? undefined : { cursor });
    count += page.tools.length;
    cursor = page.nextCursor;
  } while (cursor !== undefined);
  return count;
};

let listed = await listAll();
let best = Infinity;
for (let p = 0; p < Number(passes); p++) {
  const start = process.hrtime.bigint();
  listed = await listAll();
  best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e6);
}
await client.close();
console.log(JSON.stringify({ tools: listed, best_ms: best }));
