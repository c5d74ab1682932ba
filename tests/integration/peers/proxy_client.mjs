// An MCP client of the proxy: connects to $PROXY_URL as $CLIENT_NAME (with "Authorization: Bearer
// $PROXY_TOKEN" when set), lists the tools, calls $TOOL_NAME with {"message": "through the proxy"}
// and then keeps its session open until its standard input closes. Prints one JSON line with
// what it saw, or {"error": text}.
import { pathToFileURL } from 'node:url';

const sdkRoot = `${process.env.KORVANE_SOURCE_DIR}/tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm`;
const load = (path) => import(pathToFileURL(`${sdkRoot}/${path}`).href);
const { Client } = await load('client/index.js');
const { StreamableHTTPClientTransport } = await load('client/streamableHttp.js');

const headers = process.env.PROXY_TOKEN ? { Authorization: `Bearer ${process.env.PROXY_TOKEN}` } : {};
const transport = new StreamableHTTPClientTransport(new URL(process.env.PROXY_URL), { requestInit: { headers } });
const client = new Client({ name: process.env.CLIENT_NAME, version: '1.0.0' });

try {
  await client.connect(transport);
  const { tools } = await client.listTools();
  const called = await client.callTool({ name: process.env.TOOL_NAME, arguments: { message: 'through the proxy' } });
  console.log(JSON.stringify({ tools: tools.map((tool) => tool.name), called }));
} catch (error) {
  console.log(JSON.stringify({ error: String(error) }));
}
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
