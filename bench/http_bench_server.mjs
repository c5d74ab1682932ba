// The server of http_bench: a streamable HTTP MCP server on @modelcontextprotocol/sdk with one
// trivial tool, "echo" {message} -> the message as text. One session per initialize.
//   node http_bench_server.mjs [json|sse]
// "json" (the default) answers each call with a plain JSON body; "sse" answers on an event stream.
// Listens on 127.0.0.1 at a port the system picks and prints "port <n>" on stdout.
import { serveStreamableHttp } from './sdk_http_server.mjs';

const sdkRoot = new URL('../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/', import.meta.url);
const load = (path) => import(new URL(path, sdkRoot).href);
const { Server } = await load('server/index.js');
const { CallToolRequestSchema, ListToolsRequestSchema } = await load('types.js');

const mode = process.argv[2] ?? 'json';
const tools = [{ name: 'echo', description: 'answers with the message', inputSchema: { type: 'object', properties: { message: { type: 'string' } } } }];

function newServer() {
  const server = new Server({ name: 'http-bench', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
  server.setRequestHandler(CallToolRequestSchema, async (request) => ({
    content: [{ type: 'text', text: String(request.params.arguments?.message ?? '') }],
  }));
  return server;
}

serveStreamableHttp(newServer, { json: mode === 'json' });
