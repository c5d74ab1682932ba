// An MCP server over streamable HTTP with sessions on 127.0.0.1:$PORT that admits a request to
// "/mcp" only with "Authorization: Bearer $EXPECTED_TOKEN" and "X-Api-Key: $EXPECTED_KEY"; any
// other request there is answered 401. GET /_sessions answers {"open": n}: the sessions that
// were initialized and not yet ended, so a test can see that a client closed its connection.
import { createServer } from 'node:http';
import { randomUUID } from 'node:crypto';
import { pathToFileURL } from 'node:url';

const sdkRoot = `${process.env.KORVANE_SOURCE_DIR}/tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm`;
const load = (path) => import(pathToFileURL(`${sdkRoot}/${path}`).href);
const { McpServer } = await load('server/mcp.js');
const { StreamableHTTPServerTransport } = await load('server/streamableHttp.js');

const expectedAuthorization = `Bearer ${process.env.EXPECTED_TOKEN}`;
const expectedKey = process.env.EXPECTED_KEY;
const sessions = new Map();

const readBody = (req) =>
  new Promise((resolve) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => resolve(body));
  });

async function newSession() {
  const mcp = new McpServer({ name: 'guarded', version: '1.0.0' });
  mcp.tool('echo', 'Echoes its text', async () => ({ content: [{ type: 'text', text: 'echo' }] }));
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => randomUUID(),
    onsessioninitialized: (id) => sessions.set(id, transport),
  });
  transport.onclose = () => {
    if (transport.sessionId) sessions.delete(transport.sessionId);
  };
  await mcp.connect(transport);
  return transport;
}

const http = createServer(async (req, res) => {
  if (req.method === 'GET' && req.url === '/_sessions') {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ open: sessions.size }));
    return;
  }
  if (!req.url.startsWith('/mcp')) {
    res.writeHead(404).end();
    return;
  }
  if (req.headers['authorization'] !== expectedAuthorization || req.headers['x-api-key'] !== expectedKey) {
    res.writeHead(401, { 'content-type': 'text/plain' }).end('missing or wrong credentials');
    return;
  }
  const body = req.method === 'POST' ? await readBody(req) : '';
  const parsed = body ? JSON.parse(body) : undefined;
  const sessionId = req.headers['mcp-session-id'];
  let transport = sessionId ? sessions.get(sessionId) : undefined;
  if (!transport) {
    if (sessionId) {
      res.writeHead(404).end();
      return;
    }
    transport = await newSession();
  }
  await transport.handleRequest(req, res, parsed);
});

http.listen(Number(process.env.PORT), '127.0.0.1');
