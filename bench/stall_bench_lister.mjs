// The listings of stall_bench when they go through the proxy: one SDK Client over its
// StreamableHTTPClientTransport lists every tool of the proxy's endpoint, page by page, on each
// line "list" it reads, and prints {"tools": count} (or {"error"}) when the listing is done.
// Prints {"ready": true} once connected (or {"error"} and exits). Exits when its input closes.
// Usage: node stall_bench_lister.mjs <url>
import { createInterface } from 'node:readline';

import { connectOrExit } from './sdk_http_client.mjs';

const [url] = process.argv.slice(2);
const client = await connectOrExit(url, 'stall-bench-lister');
console.log(JSON.stringify({ ready: true }));

const listAll = async () => {
  let count = 0;
  let cursor;
  do {
    const page = await client.listTools(cursor === undefined ? undefined : { cursor }, { timeout: 600_000 });
    count += page.tools.length;
    cursor = page.nextCursor;
  } while (cursor !== undefined);
  return count;
};

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  if (line.trim() !== 'list') continue;
  try {
    console.log(JSON.stringify({ tools: await listAll() }));
  } catch (error) {
    console.log(JSON.stringify({ error: String(error?.message ?? error) }));
  }
}
await client.close();
