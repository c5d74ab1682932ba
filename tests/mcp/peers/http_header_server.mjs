// A streamable HTTP server on @modelcontextprotocol/sdk answering with plain JSON. Its tool
// "seen-headers" answers with the headers of the request that called it, so a test can check
// what the client sent. It listens on 127.0.0.1 at the port in PORT. The SDK is found through
// KORVANE_SOURCE_DIR.
import { createServer } from 'node:http';
import { randomUUID } from 'node:crypto';
import { pathToFileURL } from 'node:url';

const sdkRoot = `${process.env.KORVANE_SOURCE_DIR}/tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm`;
const load = (path) => import(pathToFileURL(`${sdkRoot}/${path}`).href);
const { McpServer } = await load('server/mcp.js');
const { StreamableHTTPServerTransport } = await load('server/streamableHttp.js');

const mcp = new McpServer({ name: 'header-check', version: '1.0.0' });
mcp.registerTool('seen-headers', { description: 'the headers of this request' }, async (extra) => ({
  content: [{ type: 'text', text: JSON.stringify(extra.requestInfo?.headers ?? {}) }],
}));
const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: () => randomUUID(), enableJsonResponse: true });
await mcp.connect(transport);

const methods = [];
const http = createServer(async (req, res) => {
  // The test's own question is not one of the client's requests.
  if (req.url === '/methods') {
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(methods));
    return;
  }
  methods.push(req.method);
  await transport.handleRequest(req, res);
});
http.listen(Number(process.env.PORT), '127.0.0.1', () => console.error('listening'));
