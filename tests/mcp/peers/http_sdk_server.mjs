// A streamable HTTP MCP server on @modelcontextprotocol/sdk, one session per initialize.
//   node http_sdk_server.mjs sse|json
// "sse" answers requests on event streams and keeps every event in an event store, so a client
// can resume a dropped stream with Last-Event-ID; "json" answers with plain JSON bodies.
// It listens on 127.0.0.1 at PORT (0 or unset: a free port), and prints "port <n>" on stdout
// once it listens. The SDK is found through KORVANE_SOURCE_DIR. Other settings:
//   RETRY_MS       the "retry" of the event streams (default 50)
//   INIT_DELAY_MS  wait this long before handling an initialize request (default 0)
//   ASK_VERSION    the protocolVersion an initialize request is handed to the SDK with, as an
//                  older client would ask, so the SDK negotiates that version (default: as sent)
// Tools:
//   echo {message}            answers with the message
//   seen-headers              answers with the headers of the request that called it
//   steps {steps, delayMs, cut}
//                             sends one progress notification per step (when the call carries a
//                             progress token), delayMs apart, then answers "completed {steps} steps".
//                             After the first step `cut` ends the request's event stream while
//                             the tool goes on: "close" ends it cleanly, "destroy" breaks the
//                             connection under it.
// Test endpoints beside /mcp:
//   GET  /log     the requests so far: [{method, rpc, lastEventId, session, version, closed}],
//                 version being the MCP-Protocol-Version header (or null), closed once its
//                 exchange has ended
//   POST /forget  drops every session; later requests for them get 404
import { createServer } from 'node:http';
import { randomUUID } from 'node:crypto';
import { pathToFileURL } from 'node:url';
import { readBody } from './read_body.mjs';

const sdkRoot = `${process.env.KORVANE_SOURCE_DIR}/tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm`;
const load = (path) => import(pathToFileURL(`${sdkRoot}/${path}`).href);
const { Server } = await load('server/index.js');
const { StreamableHTTPServerTransport } = await load('server/streamableHttp.js');
const { CallToolRequestSchema, ListToolsRequestSchema } = await load('types.js');

const mode = process.argv[2] ?? 'sse';
const retryMs = Number(process.env.RETRY_MS ?? 50);
const initDelayMs = Number(process.env.INIT_DELAY_MS ?? 0);
const askVersion = process.env.ASK_VERSION;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Events in the order they were stored; an id names its stream and its place.
class OrderedEventStore {
  constructor() {
    this.events = [];
  }
  async storeEvent(streamId, message) {
    const eventId = `${streamId}~${this.events.length}`;
    this.events.push({ eventId, streamId, message });
    return eventId;
  }
  async replayEventsAfter(lastEventId, { send }) {
    const at = this.events.findIndex((e) => e.eventId === lastEventId);
    if (at < 0) return '';
    const { streamId } = this.events[at];
    for (const event of this.events.slice(at + 1)) {
      if (event.streamId === streamId && Object.keys(event.message).length > 0) await send(event.eventId, event.message);
    }
    return streamId;
  }
}

const tools = [
  { name: 'echo', description: 'answers with the message', inputSchema: { type: 'object', properties: { message: { type: 'string' } } } },
  { name: 'seen-headers', description: 'the headers of this request', inputSchema: { type: 'object' } },
  {
    name: 'steps',
    description: 'reports progress step by step',
    inputSchema: {
      type: 'object',
      properties: { steps: { type: 'number' }, delayMs: { type: 'number' }, cut: { type: 'string' } },
    },
  },
];

const sessions = new Map();  // session id -> transport
const postResponses = new Map();  // `${session} ${request id}` -> the Node response of that POST
const log = [];

// Ends the event stream of the request in `extra` once what it carries so far has been sent.
async function cutStream(how, extra) {
  if (how === 'close') {
    extra.closeSSEStream?.();
    return;
  }
  const res = postResponses.get(`${extra.sessionId} ${extra.requestId}`);
  while (res && !res.destroyed && (!res.headersSent || res.writableLength > 0)) await sleep(5);
  res?.socket?.destroy();
}

function newSession() {
  const server = new Server({ name: 'korvane-http-peer', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
  server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
    const args = request.params.arguments ?? {};
    const text = (t) => ({ content: [{ type: 'text', text: t }] });
    if (request.params.name === 'echo') return text(`Echo: ${args.message ?? ''}`);
    if (request.params.name === 'seen-headers') return text(JSON.stringify(extra.requestInfo?.headers ?? {}));
    if (request.params.name !== 'steps') throw new Error(`unknown tool ${request.params.name}`);
    const steps = Number(args.steps ?? 3);
    const token = request.params._meta?.progressToken;
    for (let step = 1; step <= steps; ++step) {
      if (token !== undefined) {
        await extra.sendNotification({
          method: 'notifications/progress',
          params: { progressToken: token, progress: step, total: steps, message: `step ${step}` },
        });
      }
      await sleep(Number(args.delayMs ?? 20));
      if (step === 1 && args.cut) await cutStream(args.cut, extra);
    }
    return text(`completed ${steps} steps`);
  });
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => randomUUID(),
    enableJsonResponse: mode === 'json',
    eventStore: mode === 'sse' ? new OrderedEventStore() : undefined,
    retryInterval: mode === 'sse' ? retryMs : undefined,
    onsessioninitialized: (id) => sessions.set(id, transport),
  });
  transport.onclose = () => {
    if (transport.sessionId) sessions.delete(transport.sessionId);
  };
  return { server, transport };
}

const http = createServer(async (req, res) => {
  if (req.url === '/log') {
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(log));
    return;
  }
  if (req.url === '/forget' && req.method === 'POST') {
    sessions.clear();
    res.writeHead(204).end();
    return;
  }
  const text = req.method === 'POST' ? await readBody(req) : '';
  const body = text ? JSON.parse(text) : undefined;
  const session = req.headers['mcp-session-id'];
  const entry = {
    method: req.method,
    rpc: body?.method ?? null,
    lastEventId: req.headers['last-event-id'] ?? null,
    session: session ?? null,
    version: req.headers['mcp-protocol-version'] ?? null,
    closed: false,
  };
  log.push(entry);
  res.on('close', () => { entry.closed = true; });
  if (body?.id !== undefined && session) {
    postResponses.set(`${session} ${body.id}`, res);
    res.on('close', () => postResponses.delete(`${session} ${body.id}`));
  }
  if (session) {
    const transport = sessions.get(session);
    if (!transport) {
      res.writeHead(404, { 'Content-Type': 'application/json' })
        .end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32001, message: 'Session not found' }, id: null }));
      return;
    }
    await transport.handleRequest(req, res, body);
    return;
  }
  if (body?.method !== 'initialize') {
    res.writeHead(400, { 'Content-Type': 'application/json' })
      .end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32000, message: 'No session' }, id: null }));
    return;
  }
  if (initDelayMs > 0) await sleep(initDelayMs);
  if (askVersion) body.params.protocolVersion = askVersion;
  const { server, transport } = newSession();
  await server.connect(transport);
  await transport.handleRequest(req, res, body);
});
http.listen(Number(process.env.PORT ?? 0), '127.0.0.1', () => {
  console.log(`port ${http.address().port}`);
});
