// Raw streamable HTTP bursts against one proxy session: opens a session on $PROXY_URL, then sends
// $BURSTS bursts of $BURST concurrent "tools/call" POSTs of $TOOL_NAME (Accept: $ACCEPT, by
// default both JSON and event streams) and waits at most $WAIT_MS for each answer. Prints one JSON
// line (or writes it to $RESULT_FILE): {"answered": n, "lost": n, "failed": [texts...]}.
const url = process.env.PROXY_URL;
const bursts = Number(process.env.BURSTS ?? 10);
const burst = Number(process.env.BURST ?? 300);
const waitMs = Number(process.env.WAIT_MS ?? 20000);
const accept = process.env.ACCEPT ?? 'application/json, text/event-stream';
const tool = process.env.TOOL_NAME;

const baseHeaders = { 'content-type': 'application/json', accept: 'application/json, text/event-stream' };
if (process.env.PROXY_TOKEN) baseHeaders.authorization = `Bearer ${process.env.PROXY_TOKEN}`;

// The JSON-RPC message of a reply, whichever form it came in.
function messageOf(contentType, text) {
  if (contentType.includes('application/json')) return JSON.parse(text);
  for (const block of text.split('\n\n')) {
    const data = block
      .split('\n')
      .filter((line) => line.startsWith('data:'))
      .map((line) => line.slice(5).trimStart())
      .join('\n');
    if (!data) continue;
    const message = JSON.parse(data);
    if (message.id !== undefined && message.method === undefined) return message;
  }
  return undefined;
}

async function post(body, headers, signal) {
  const response = await fetch(url, { method: 'POST', headers, body: JSON.stringify(body), signal });
  const text = await response.text();
  return { response, message: messageOf(response.headers.get('content-type') ?? '', text) };
}

const init = await post(
  {
    jsonrpc: '2.0',
    id: 0,
    method: 'initialize',
    params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'burst-client', version: '1' } },
  },
  baseHeaders,
);
const session = init.response.headers.get('mcp-session-id');
const headers = { ...baseHeaders, accept, 'mcp-session-id': session, 'mcp-protocol-version': '2025-11-25' };
await fetch(url, {
  method: 'POST',
  headers,
  body: JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }),
}).then((r) => r.text());

let answered = 0;
let lost = 0;
const failed = [];
let nextId = 1;
for (let round = 0; round < bursts; round++) {
  const calls = [];
  for (let i = 0; i < burst; i++) {
    const id = nextId++;
    const body = { jsonrpc: '2.0', id, method: 'tools/call', params: { name: tool, arguments: { message: `m${id}` } } };
    const signal = AbortSignal.timeout(waitMs);
    calls.push(
      post(body, headers, signal).then(
        ({ message }) => {
          if (message?.id === id && message.result) answered++;
          else failed.push(JSON.stringify(message));
        },
        (error) => {
          if (error.name === 'TimeoutError') lost++;
          else failed.push(String(error));
        },
      ),
    );
  }
  await Promise.all(calls);
}
const result = JSON.stringify({ answered, lost, failed: failed.slice(0, 5) });
if (process.env.RESULT_FILE) (await import('node:fs')).writeFileSync(process.env.RESULT_FILE, result);
else console.log(result);
