// A stdio server on @modelcontextprotocol/sdk whose list answers follow the scenario named by
// its first argument. The SDK is found through KORVANE_SOURCE_DIR.
//   pages               tools over three pages, one page of each other kind, prompts over two
//   tools-only          declares tools only: the other lists are "method not found"
//   errors              resources and prompts answer other JSON-RPC errors
//   exit-in-tools       exits while the second page of tools is asked for
//   close-in-templates  closes its output while the templates are asked for, and stays alive
//   repeat-cursor       the third page of tools sends the first page's cursor again
//   decoy-cursors       tools over two pages, each tool with a "nextCursor" member of its own
//                       ("decoy", which is no page), written after the page's own cursor
//   hang-prompts        never answers the prompts list
//   cut-emoji           texts cut with String.slice inside an emoji, as lone surrogates: the
//                       description of the tool "party" and the text of its call's result
import { closeSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const sdkRoot = `${process.env.KORVANE_SOURCE_DIR}/tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm`;
const load = (path) => import(pathToFileURL(`${sdkRoot}/${path}`).href);
const { Server } = await load('server/index.js');
const { StdioServerTransport } = await load('server/stdio.js');
const types = await load('types.js');

const scenario = process.argv[2] ?? 'pages';
const onlyTools = scenario === 'tools-only';
const server = new Server(
  { name: 'catalog-scripted', version: '1.0.0' },
  { capabilities: onlyTools ? { tools: {} } : { tools: {}, resources: {}, prompts: {} } },
);

// What the request carried, so the client can tell how it asked.
const asked = (request) => `asked with ${JSON.stringify(request.params ?? null)}`;
const tool = (name, request) => ({
  name,
  description: asked(request),
  inputSchema: { type: 'object', properties: { [`${name}_arg`]: { type: 'string' } } },
  title: `Title of ${name}`,
  annotations: { readOnlyHint: true },
});
const rpcError = (code, message, data) => Object.assign(new Error(message), { code, data });
const never = () => new Promise(() => {});

// Pages keyed by the cursor that asks for them ('' for the first page).
const toolPages = {
  pages: { '': [['t1', 't2'], 'c1'], c1: [['t3', 't4'], 'c2'], c2: [['t5'], undefined] },
  'repeat-cursor': { '': [['t1'], 'a'], a: [['t2'], 'b'], b: [['t3'], 'a'] },
  'exit-in-tools': { '': [['t1', 't2'], 'c1'] },
  'decoy-cursors': { '': [['d1', 'd2'], 'c1'], c1: [['d3'], undefined] },
  'cut-emoji': { '': [['party', 'plain'], undefined] },
};

// JSON.stringify writes half a surrogate pair as its \uXXXX escape.
const emoji = '\u{1F389}';
const cutTexts = {
  description: `Party ${emoji}`.slice(0, 7),
  result: `Done ${emoji}`.slice(0, 6) + ` and ${emoji.slice(1)} then ${emoji}`,
};

server.setRequestHandler(types.ListToolsRequestSchema, async (request) => {
  const cursor = request.params?.cursor ?? '';
  const page = (toolPages[scenario] ?? { '': [['only'], undefined] })[cursor];
  if (!page) {
    if (scenario === 'exit-in-tools') process.exit(3);
    throw rpcError(types.ErrorCode.InvalidParams, `unknown cursor ${cursor}`);
  }
  const [names, nextCursor] = page;
  if (scenario === 'decoy-cursors') {
    const decoys = names.map((name) => ({ ...tool(name, request), _meta: { nextCursor: 'decoy' } }));
    return { ...(nextCursor && { nextCursor }), tools: decoys };
  }
  if (scenario === 'cut-emoji') {
    const cut = names.map((name) => ({ ...tool(name, request), ...(name === 'party' && { description: cutTexts.description }) }));
    return { tools: cut };
  }
  return { tools: names.map((name) => tool(name, request)), ...(nextCursor && { nextCursor }) };
});

server.setRequestHandler(types.CallToolRequestSchema, async (request) => {
  if (scenario === 'cut-emoji' && request.params.name === 'party') {
    return { content: [{ type: 'text', text: cutTexts.result }] };
  }
  throw rpcError(types.ErrorCode.InvalidParams, `unknown tool ${request.params.name}`);
});

if (!onlyTools) {
  server.setRequestHandler(types.ListResourcesRequestSchema, async () => {
    if (scenario === 'errors') throw rpcError(-32000, 'resources offline', { retry: false, after: [1, 2] });
    return {
      resources: [
        { uri: 'test://plain', name: 'plain' },
        { uri: 'test://full', name: 'full', description: 'with all members', mimeType: 'text/plain', size: 12 },
      ],
    };
  });
  server.setRequestHandler(types.ListResourceTemplatesRequestSchema, async () => {
    if (scenario === 'close-in-templates') {
      closeSync(1);  // the descriptor itself: ending process.stdout leaves a pipe open
      return never();
    }
    return { resourceTemplates: [{ uriTemplate: 'test://items/{id}', name: 'item', mimeType: 'application/json' }] };
  });
  server.setRequestHandler(types.ListPromptsRequestSchema, async (request) => {
    if (scenario === 'errors') throw rpcError(types.ErrorCode.InvalidParams, 'no prompts today');
    if (scenario === 'hang-prompts') return never();
    if (request.params?.cursor === 'p2') return { prompts: [{ name: 'bare' }] };
    return {
      prompts: [
        {
          name: 'greet',
          description: 'Greets someone',
          arguments: [{ name: 'who', description: 'whom to greet', required: true }, { name: 'tone' }],
        },
        { name: 'empty-args', arguments: [] },
      ],
      nextCursor: 'p2',
    };
  });
}

// CATALOG_HTTP=json|sse serves one session over streamable HTTP instead, on a free port of
// 127.0.0.1 that the first line of output names ("port <n>"), answering with JSON bodies or
// event streams.
if (process.env.CATALOG_HTTP) {
  const { createServer } = await import('node:http');
  const { randomUUID } = await import('node:crypto');
  const { StreamableHTTPServerTransport } = await load('server/streamableHttp.js');
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => randomUUID(),
    enableJsonResponse: process.env.CATALOG_HTTP === 'json',
  });
  await server.connect(transport);
  const http = createServer((req, res) => transport.handleRequest(req, res));
  http.listen(0, '127.0.0.1', () => console.log(`port ${http.address().port}`));
} else {
  await server.connect(new StdioServerTransport());
}
