// What the OAuth test servers share: JSON answers, reading a request body, and one stateless MCP
// server (from the SDK) per admitted request, with one tool that answers a fixed text.
import { pathToFileURL } from 'node:url';

const sdkRoot = `${process.env.KORVANE_SOURCE_DIR}/tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm`;
const load = (path) => import(pathToFileURL(`${sdkRoot}/${path}`).href);
const { McpServer } = await load('server/mcp.js');
const { StreamableHTTPServerTransport } = await load('server/streamableHttp.js');

export const json = (res, status, body, headers = {}) =>
  res.writeHead(status, { 'Content-Type': 'application/json', ...headers }).end(JSON.stringify(body));

export const readBody = (req) =>
  new Promise((resolve) => {
    let text = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (text += chunk));
    req.on('end', () => resolve(text));
  });

// The bearer token of the request, or ''.
export const bearerOf = (req) => {
  const auth = req.headers.authorization ?? '';
  return auth.startsWith('Bearer ') ? auth.slice(7) : '';
};

export async function serveMcpRequest(req, res, body, { name, tool, text }) {
  const mcp = new McpServer({ name, version: '1.0.0' });
  mcp.registerTool(tool, { description: `answers ${text}` }, async () => ({ content: [{ type: 'text', text }] }));
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
  res.on('close', () => {
    transport.close();
    mcp.close();
  });
  await mcp.connect(transport);
  await transport.handleRequest(req, res, body ? JSON.parse(body) : undefined);
}
