// A stdio MCP server on @modelcontextprotocol/sdk for memory_bench's bursts. Two tools:
// - "large": answers with one text of `megabytes` MB (20 by default);
// - "flood": sends `count` progress notifications (1,500 by default) of `bytes` bytes each (10 KB by
//   default) for the call's progress token, then answers "done". Each finished flood adds a line
//   to the file named by the first argument, if one is given, so the benchmark can tell when the
//   server has sent everything.
// Usage: node burst_server.mjs [done file]
import { appendFileSync } from 'node:fs';

const sdkRoot = new URL('../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/', import.meta.url);
const load = (path) => import(new URL(path, sdkRoot).href);
const { Server } = await load('server/index.js');
const { StdioServerTransport } = await load('server/stdio.js');
const types = await load('types.js');

const doneFile = process.argv[2];
const number = { type: 'number' };

const server = new Server({ name: 'burst-bench', version: '1.0.0' }, { capabilities: { tools: {} } });
server.setRequestHandler(types.ListToolsRequestSchema, async () => ({
  tools: [
    { name: 'large', description: 'One large text.', inputSchema: { type: 'object', properties: { megabytes: number } } },
    {
      name: 'flood',
      description: 'Many large progress notifications, then an answer.',
      inputSchema: { type: 'object', properties: { count: number, bytes: number } },
    },
  ],
}));
server.setRequestHandler(types.CallToolRequestSchema, async (request, extra) => {
  const args = request.params.arguments ?? {};
  if (request.params.name === 'large') {
    const text = 'x'.repeat(Math.round(Number(args.megabytes ?? 20) * 1024 * 1024));
    return { content: [{ type: 'text', text }] };
  }
  const count = Number(args.count ?? 1500);
  const message = 'p'.repeat(Number(args.bytes ?? 10240));
  const progressToken = request.params._meta?.progressToken;
  if (progressToken !== undefined) {
    for (let progress = 1; progress <= count; progress++) {
      await extra.sendNotification({
        method: 'notifications/progress',
        params: { progressToken, progress, total: count, message },
      });
    }
  }
  if (doneFile) appendFileSync(doneFile, 'done\n');
  return { content: [{ type: 'text', text: 'done' }] };
});

await server.connect(new StdioServerTransport());
