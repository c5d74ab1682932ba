// Clients that leave in the middle of a flood: $CLIENTS raw streamable HTTP clients (100 by default)
// each open a session on $PROXY_URL and call the tool $TOOL_NAME ("flood" by default) with $TOOL_ARGS
// (JSON) and a progress token of their own, answers on an event stream. Once every client has seen
// its first progress notification the process exits without closing anything: no DELETE, its
// connections cut, while the server goes on sending. Prints "vanished <clients>" before it exits,
// or "failed: <text>" and exits with 1.
const url = process.env.PROXY_URL;
const clients = Number(process.env.CLIENTS ?? 100);
const tool = process.env.TOOL_NAME ?? 'flood';
const toolArgs = JSON.parse(process.env.TOOL_ARGS ?? '{}');
const protocol = '2025-11-25';
const baseHeaders = { 'content-type': 'application/json', accept: 'application/json, text/event-stream' };

async function post(headers, body) {
  return fetch(url, { method: 'POST', headers, body: JSON.stringify(body) });
}

// Opens a session, starts the call and resolves once its first progress notification came.
async function client(index) {
  const init = await post(baseHeaders, {
    jsonrpc: '2.0',
    id: 0,
    method: 'initialize',
    params: { protocolVersion: protocol, capabilities: {}, clientInfo: { name: `flood-${index}`, version: '1' } },
  });
  await init.text();
  const session = init.headers.get('mcp-session-id');
  const headers = { ...baseHeaders, 'mcp-session-id': session, 'mcp-protocol-version': protocol };
  await (await post(headers, { jsonrpc: '2.0', method: 'notifications/initialized' })).text();
  const call = await post(
    { ...headers, accept: 'application/json, text/event-stream' },
    {
      jsonrpc: '2.0',
      id: 1,
      method: 'tools/call',
      params: { name: tool, arguments: toolArgs, _meta: { progressToken: `flood-${index}` } },
    },
  );
  const reader = call.body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) throw new Error(`client ${index}: the stream ended before any progress`);
    text += decoder.decode(value, { stream: true });
    if (text.includes('notifications/progress')) return;
  }
}

try {
  await Promise.all(Array.from({ length: clients }, (_, i) => client(i)));
  process.stdout.write(`vanished ${clients}\n`, () => process.exit(0));
} catch (error) {
  process.stdout.write(`failed: ${error}\n`, () => process.exit(1));
}
