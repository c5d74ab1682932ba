// A real MCP client on @modelcontextprotocol/sdk's StreamableHTTPClientTransport, run against our
// streamable HTTP server by the C++ tests.
//   node sdk_http_client.mjs <url> <result-file>
// It connects (declaring sampling), calls the test handler's tools "echo", "progress" (with a
// progress callback), "ask" (the server asks the client to sample) and "notify" (the server
// sends a logging message), ends the session with DELETE and then posts a ping under the ended
// session id. Everything it saw is written as one JSON object to <result-file> (through a
// temporary file, so the test never reads half of it); a failure is written as {"error": text}.
import { writeFileSync, renameSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const sdkRoot = `${process.env.KORVANE_SOURCE_DIR}/tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm`;
const load = (path) => import(pathToFileURL(`${sdkRoot}/${path}`).href);
const { Client } = await load('client/index.js');
const { StreamableHTTPClientTransport } = await load('client/streamableHttp.js');
const { CreateMessageRequestSchema, LoggingMessageNotificationSchema } = await load('types.js');

const [url, resultFile] = process.argv.slice(2);

function finish(result) {
  writeFileSync(`${resultFile}.tmp`, JSON.stringify(result));
  renameSync(`${resultFile}.tmp`, resultFile);
  process.exit(0);
}

async function run() {
  const result = {};
  const client = new Client({ name: 'sdk-test-client', version: '1.0.0' }, { capabilities: { sampling: {} } });
  client.setRequestHandler(CreateMessageRequestSchema, async (request) => ({
    role: 'assistant',
    model: 'test-model',
    content: { type: 'text', text: `sampled: ${request.params.messages[0].content.text}` },
  }));
  let logged;
  const loggedOnce = new Promise((resolve) => (logged = resolve));
  client.setNotificationHandler(LoggingMessageNotificationSchema, (notification) => logged(notification.params));

  const transport = new StreamableHTTPClientTransport(new URL(url));
  await client.connect(transport);
  result.sessionId = transport.sessionId;
  result.protocolVersion = transport.protocolVersion;
  result.serverInfo = client.getServerVersion();

  const echo = await client.callTool({ name: 'echo', arguments: { message: 'hello' } });
  result.echo = echo.content[0].text;

  const progress = [];
  const stepped = await client.callTool({ name: 'progress', arguments: {} }, undefined, {
    onprogress: (p) => progress.push(p.progress),
  });
  result.progress = progress;
  result.progressResult = stepped.content[0].text;

  const asked = await client.callTool({ name: 'ask', arguments: { question: 'why' } });
  result.ask = asked.content[0].text;

  const notified = await client.callTool({ name: 'notify', arguments: {} });
  result.notifyResult = notified.content[0].text;
  result.logged = await loggedOnce;

  const sessionId = transport.sessionId;
  await transport.terminateSession();
  result.sessionAfterDelete = transport.sessionId ?? null;

  const stale = await fetch(url, {
    method: 'POST',
    headers: {
      'content-type': 'application/json',
      accept: 'application/json, text/event-stream',
      'mcp-session-id': sessionId,
      'mcp-protocol-version': result.protocolVersion,
    },
    body: JSON.stringify({ jsonrpc: '2.0', id: 99, method: 'ping' }),
  });
  result.staleStatus = stale.status;
  await stale.body?.cancel();
  await client.close();
  return result;
}

run().then(finish, (error) => finish({ error: String(error?.stack ?? error) }));
