// A stdio server on @modelcontextprotocol/sdk behind the proxy in the handler tests: tools only
// (its prompts/list is method not found), a tool whose name holds "__", resources over two
// pages, a tool that waits for its cancellation (after a progress notice when given a token) and one that reports the cancel reason seen.
// Two tools it does not list end the connection instead of answering: "long_line" writes a line
// of 400 kB, "exit" exits with status 3. A third one it does not list, "large_text" {bytes},
// answers the text "0 1 2 3 ..." up to at least that many bytes.
// Its first argument, when given, is a number of tools it lists after its own, "bulk_0", ...,
// each with the description "Bulk tool {i}: a scripted tool in a long list of them."
import { pathToFileURL } from 'node:url';

const sdkRoot = `${process.env.KORVANE_SOURCE_DIR}/tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm`;
const load = (path) => import(pathToFileURL(`${sdkRoot}/${path}`).href);
const { Server } = await load('server/index.js');
const { StdioServerTransport } = await load('server/stdio.js');
const types = await load('types.js');

const server = new Server(
  { name: 'upstream', version: '1.0.0' },
  { capabilities: { tools: {}, resources: { subscribe: true }, logging: {} } },
);

const tools = ['echo', 'a__b', 'wait_for_cancel', 'last_cancel'];
const bulk = Array.from({ length: Number(process.argv[2] ?? 0) }, (_, i) => ({
  name: `bulk_${i}`,
  description: `Bulk tool ${i}: a scripted tool in a long list of them.`,
  inputSchema: { type: 'object' },
}));
server.setRequestHandler(types.ListToolsRequestSchema, async () => ({
  tools: [...tools.map((name) => ({ name, description: `scripted ${name}`, inputSchema: { type: 'object' } })), ...bulk],
}));

const text = (value) => ({ content: [{ type: 'text', text: typeof value === 'string' ? value : JSON.stringify(value) }] });
let lastCancel = 'none';

server.setRequestHandler(types.CallToolRequestSchema, async (request, extra) => {
  const { name, arguments: args } = request.params;
  if (name === 'echo') return text(`upstream echo: ${args?.message ?? ''}`);
  if (name === 'a__b') return text('a__b reached');
  if (name === 'last_cancel') return text(lastCancel);
  if (name === 'wait_for_cancel') {
    // The progress tells the client that the call is held here, so a cancel now reaches it.
    const token = extra._meta?.progressToken;
    if (token !== undefined) {
      await server.notification({ method: 'notifications/progress', params: { progressToken: token, progress: 0 } });
    }
    await new Promise((resolve) => {
      if (extra.signal.aborted) resolve();
      extra.signal.addEventListener('abort', resolve);
    });
    lastCancel = String(extra.signal.reason ?? 'no reason');
    return text('cancelled');
  }
  if (name === 'long_line') {
    process.stdout.write('x'.repeat(400000) + '\n');
    return new Promise(() => {});
  }
  if (name === 'exit') process.exit(3);
  if (name === 'large_text') {
    let numbered = '';
    for (let i = 0; numbered.length < Number(args?.bytes ?? 0); i++) numbered += `${i} `;
    return text(numbered);
  }
  throw new types.McpError(-32602, `unknown tool ${name}`);
});

const pages = [
  { resources: [{ uri: 'test://first', name: 'first' }], nextCursor: 'page-2' },
  { resources: [{ uri: 'test://second', name: 'second', mimeType: 'text/plain' }] },
];
server.setRequestHandler(types.ListResourcesRequestSchema, async (request) =>
  request.params?.cursor === 'page-2' ? pages[1] : pages[0]);
server.setRequestHandler(types.ListResourceTemplatesRequestSchema, async () => ({
  resourceTemplates: [{ uriTemplate: 'test://item/{id}', name: 'item' }],
}));
server.setRequestHandler(types.ReadResourceRequestSchema, async (request) => ({
  contents: [{ uri: request.params.uri, mimeType: 'text/plain', text: `contents of ${request.params.uri}` }],
}));
server.setRequestHandler(types.SubscribeRequestSchema, async () => ({}));
server.setRequestHandler(types.UnsubscribeRequestSchema, async () => ({}));
server.setRequestHandler(types.SetLevelRequestSchema, async () => ({}));

await server.connect(new StdioServerTransport());
