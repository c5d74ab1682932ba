// The SDK's own Client over its StreamableHTTPClientTransport, as the benchmarks' Node clients
// connect it: a client that cannot connect prints {"error"} on its line protocol and exits.
const sdkRoot = new URL('../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/', import.meta.url);
const load = (path) => import(new URL(path, sdkRoot).href);
const { Client } = await load('client/index.js');
const { StreamableHTTPClientTransport } = await load('client/streamableHttp.js');

export async function connectOrExit(url, name) {
  const client = new Client({ name, version: '1.0.0' });
  try {
    await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  } catch (error) {
    console.log(JSON.stringify({ error: `${url}: ${String(error?.message ?? error)}` }));
    process.exit(1);
  }
  return client;
}
