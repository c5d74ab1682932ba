// A stdio server on @modelcontextprotocol/sdk for the proxy's downstream tests and benchmarks:
// what it sends reaches the proxy's clients.
// - "flood" {count, bytes}: sends `count` progress notifications of its own token "flood", each
//   with a message of `bytes` characters, then answers "flooded {count}";
// - "ask_client" {method, count}: sends `count` requests of `method` ("sampling/createMessage" or
//   "elicitation/create") at once, waiting for each as long as it takes, and answers with what
//   each came back with, in the order they were sent: {"result": ...} or {"error": {code, message}}.
import { pathToFileURL } from 'node:url';

const sdkRoot = `${process.env.KORVANE_SOURCE_DIR}/tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm`;
const load = (path) => import(pathToFileURL(`${sdkRoot}/${path}`).href);
const { Server } = await load('server/index.js');
const { StdioServerTransport } = await load('server/stdio.js');
const types = await load('types.js');

const server = new Server({ name: 'downstream', version: '1.0.0' }, { capabilities: { tools: {} } });

server.setRequestHandler(types.ListToolsRequestSchema, async () => ({
  tools: ['flood', 'ask_client'].map((name) => ({ name, inputSchema: { type: 'object' } })),
}));

const text = (value) => ({ content: [{ type: 'text', text: typeof value === 'string' ? value : JSON.stringify(value) }] });

const asked = {
  'sampling/createMessage': {
    params: { messages: [{ role: 'user', content: { type: 'text', text: 'hello' } }], maxTokens: 16 },
    schema: types.CreateMessageResultSchema,
  },
  'elicitation/create': {
    params: { message: 'Your name?', requestedSchema: { type: 'object', properties: { name: { type: 'string' } } } },
    schema: types.ElicitResultSchema,
  },
};

server.setRequestHandler(types.CallToolRequestSchema, async (request) => {
  const { name, arguments: args } = request.params;
  if (name === 'flood') {
    const count = Number(args?.count ?? 0);
    const message = 'x'.repeat(Number(args?.bytes ?? 0));
    for (let i = 1; i <= count; i++) {
      await server.notification({ method: 'notifications/progress', params: { progressToken: 'flood', progress: i, message } });
    }
    return text(`flooded ${count}`);
  }
  if (name === 'ask_client') {
    const { params, schema } = asked[args?.method];
    // No time-out of the server's own: whatever ends a request comes from the other side.
    const options = { timeout: 2 ** 31 - 1 };
    const outcomes = await Promise.all(
      Array.from({ length: Number(args?.count ?? 1) }, () =>
        server.request({ method: args.method, params }, schema, options).then(
          (result) => ({ result }),
          (error) => ({ error: { code: error.code, message: error.message } }),
        )),
    );
    return text(outcomes);
  }
  throw new types.McpError(-32602, `unknown tool ${name}`);
});

await server.connect(new StdioServerTransport());
