// An MCP server on @modelcontextprotocol/sdk that offers only tools: a large, deterministic tool
// list, for timing catalog listings.
// Usage: node catalog_server.mjs [tools (default 10000)] [page size (default 0: one page)] [stdio|json|sse]
// Over stdio by default; "json" and "sse" serve streamable HTTP (answers as JSON bodies or on event
// streams) on 127.0.0.1 at a port the system picks, printed as "port <n>" on stdout.

const sdkRoot = new URL('../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/', import.meta.url);
const load = (path) => import(new URL(path, sdkRoot).href);
const { Server } = await load('server/index.js');
const { StdioServerTransport } = await load('server/stdio.js');
const types = await load('types.js');

const count = Number(process.argv[2] ?? 10000);
const pageSize = Number(process.argv[3] ?? 0) || count;
const mode = process.argv[4] ?? 'stdio';

// A small linear congruential generator: the same catalog on every run.
let seed = 20261215;
const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const pick = (list) => list[Math.floor(next() * list.length)];
const words = ['file', 'record', 'user', 'project', 'query', 'index', 'branch', 'message', 'account', 'event',
  'report', 'image', 'schedule', 'invoice', 'ticket', 'deployment', 'metric', 'document', 'channel', 'order'];
const verbs = ['list', 'get', 'create', 'update', 'delete', 'search', 'export', 'sync', 'archive', 'summarize'];
const sentence = (n) => Array.from({ length: n }, () => pick(words)).join(' ');

const tools = Array.from({ length: count }, (_, i) => {
  const properties = {};
  const required = [];
  for (let p = 0; p < 3 + Math.floor(next() * 5); p++) {
    const name = `${pick(words)}_${p}`;
    const kind = pick(['string', 'integer', 'boolean', 'enum', 'array']);
    const description = `The ${sentence(4 + Math.floor(next() * 8))} to use.`;
    if (kind === 'enum') properties[name] = { type: 'string', enum: [pick(verbs), pick(verbs), pick(verbs)], description };
    else if (kind === 'array') properties[name] = { type: 'array', items: { type: 'string' }, description };
    else properties[name] = { type: kind, description };
    if (next() < 0.5) required.push(name);
  }
  return {
    name: `${pick(verbs)}_${pick(words)}_${i}`,
    description: `${pick(verbs)} the ${sentence(10 + Math.floor(next() * 30))}.`,
    inputSchema: { type: 'object', properties, required },
  };
});

function newServer() {
  const server = new Server({ name: 'catalog-bench', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.setRequestHandler(types.ListToolsRequestSchema, async (request) => {
    const start = Number(request.params?.cursor ?? 0);
    const end = Math.min(start + pageSize, tools.length);
    return { tools: tools.slice(start, end), ...(end < tools.length && { nextCursor: String(end) }) };
  });
  return server;
}

if (mode === 'stdio') {
  await newServer().connect(new StdioServerTransport());
} else {
  const { serveStreamableHttp } = await import('./sdk_http_server.mjs');
  serveStreamableHttp(newServer, { json: mode === 'json' });
}
