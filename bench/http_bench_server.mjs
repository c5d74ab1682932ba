// The server of http_bench: a streamable HTTP MCP server on @modelcontextprotocol/sdk with one
// trivial tool, "echo" {message} -> the message as text. One session per initialize.
//   node http_bench_server.mjs [json|sse]
// "json" (the default) answers each call with a plain JSON body; "sse" answers on an event stream.
// Listens on 127.0.0.1 at a port the system picks and prints "port <n>" on stdout.
import { createServer } from 'node:http';
import { randomUUID } from 'node:crypto';

const sdkRoot = new URL('../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/', import.meta.url);
const load = (path) => import(new URL(path, sdkRoot).href);
const { Server } = await load('server/index.js');
const { StreamableHTTPServerTransport } = await load('server/streamableHttp.js');
const { CallToolRequestSchema, ListToolsRequestSchema } = await load('types.js');

const mode = process.argv[2] ?? 'json';
const tools = [{ name: 'echo', description: 'answers with the message', inputSchema: { type: 'object', properties: { message: { type: 'string' } } } }];
const sessions = new Map();

async function newSession() {
  const server = new Server({ name: 'http-bench', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
  server.setRequestHandler(CallToolRequestSchema, async (request) => ({
    content: [{ type: 'text', text: String(request.params.arguments?.message ?? '') }],
  }));
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => randomUUID(),
    enableJsonResponse: mode === 'json',
    onsessioninitialized: (id) => sessions.set(id, transport),
  });
  transport.onclose = () => transport.sessionId && sessions.delete(transport.sessionId);
  await server.connect(transport);
  return transport;
}

const http = createServer(async (req, res) => {
  const session = req.headers['mcp-session-id'];
  const transport = session ? sessions.get(session) : await newSession();
  if (!transport) {
    res.writeHead(404, { 'Content-Type': 'application/json' })
      .end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32001, message: 'Session not found' }, id: null }));
    return;
  }
  await transport.handleRequest(req, res);
});
http.keepAliveTimeout = 60000;
http.listen(0, '127.0.0.1', () => console.log(`port ${http.address().port}`));
