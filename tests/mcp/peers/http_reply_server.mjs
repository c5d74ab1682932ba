// A streamable HTTP MCP server written by hand, for replies that no SDK server sends: refusals,
// bodies and events that cannot be read, and initialize answers naming any protocol version.
//   node http_reply_server.mjs
// It listens on 127.0.0.1 at PORT. Settings:
//   PROTOCOL_VERSION      the protocolVersion of the initialize answer (default "2025-11-25")
//   REFUSE_NOTIFICATIONS  "1": every notification is refused with HTTP 500
//   FILL_INITIALIZE       "1": the initialize answer carries a header field of 66,000 bytes
// Each tools/call answers as its tool name says:
//   echo {message}      "Echo: {message}" as a JSON body
//   status-500          HTTP 500 with a text body of 601 bytes ("x", then "é" 300 times)
//   status-503          HTTP 503 with no body
//   status-502-bytes    HTTP 502 whose body is not UTF-8
//   deep-body, deep-event                nested 300,000 deep, as a JSON body or an event
//   huge-number-body, huge-number-event  an answer holding 1e400
//   not-json-body, not-json-event        text that is not JSON
//   big-body, big-event                  an answer of 64 MiB and a bit
//   no-answer-body      a JSON body holding a notification and no answer
//   header-over-64k     the answer as a JSON body, with a header field of 66,000 bytes
//   trailer-over-64k    the answer as a chunked JSON body, with a trailer field of 66,000 bytes
//   event-trailer-over-64k  an event stream with no event, ended by a trailer field of 66,000 bytes
//   refused-resume      an event stream that ends after its priming event; resuming it is refused
//   ask-ping            pings the client on the call's event stream, refuses the client's answer
//                       with HTTP 500, then answers the call
//   ask-pings {count}   as ask-ping, count times over on the one stream; the call is answered once
//                       every answer has been refused
// GET /log answers the requests so far: [{method, rpc, version}], version being the request's
// MCP-Protocol-Version header or null.
import { createServer } from 'node:http';
import { readBody } from './read_body.mjs';

const protocolVersion = process.env.PROTOCOL_VERSION ?? '2025-11-25';
const refuseNotifications = process.env.REFUSE_NOTIFICATIONS === '1';
const sessionId = 'reply-session-1';
const log = [];
const pendingPings = new Map();  // ping id -> continues the call that sent it

const fillInitialize = process.env.FILL_INITIALIZE === '1';
const filler = 'f'.repeat(66000);
const deep = (depth) => '['.repeat(depth) + ']'.repeat(depth);
// Written out rather than through JSON.stringify, which takes seconds over 64 MiB.
const bigResult = () => `{"content":[{"type":"text","text":"${'x'.repeat(64 * 1024 * 1024 + 16)}"}]}`;
const answerText = (id, result) => `{"jsonrpc":"2.0","id":${JSON.stringify(id)},"result":${result}}`;
const textResult = (text) => JSON.stringify({ content: [{ type: 'text', text }] });

function json(res, status, text) {
  res.writeHead(status, { 'Content-Type': 'application/json', 'Mcp-Session-Id': sessionId }).end(text);
}

// A chunked body, then a trailer field longer than 64 KiB.
function withBigTrailer(res, type, body) {
  res.writeHead(200, { 'Content-Type': type, 'Mcp-Session-Id': sessionId, Trailer: 'X-Filler' });
  res.write(body);
  res.addTrailers({ 'X-Filler': filler });
  res.end();
}

function event(res, data) {
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Mcp-Session-Id': sessionId });
  res.end(`event: message\ndata: ${data}\n\n`);
}

function callTool(id, name, args, res) {
  switch (name) {
    case 'echo': return json(res, 200, answerText(id, textResult(`Echo: ${args.message ?? ''}`)));
    case 'status-500': return res.writeHead(500, { 'Content-Type': 'text/plain' }).end('x' + 'é'.repeat(300));
    case 'status-503': return res.writeHead(503).end();
    case 'status-502-bytes':
      return res.writeHead(502).end(Buffer.from([0x62, 0x61, 0x64, 0x20, 0xff, 0xfe, 0x20, 0x62, 0x79, 0x74, 0x65, 0x73]));
    case 'deep-body': return json(res, 200, deep(300000));
    case 'deep-event': return event(res, deep(300000));
    case 'huge-number-body': return json(res, 200, answerText(id, '{"n":1e400}'));
    case 'huge-number-event': return event(res, answerText(id, '{"n":1e400}'));
    case 'not-json-body': return json(res, 200, '<html>oops</html>');
    case 'not-json-event': return event(res, '<html>oops</html>');
    case 'big-body': return json(res, 200, answerText(id, bigResult()));
    case 'big-event': return event(res, answerText(id, bigResult()));
    case 'no-answer-body':
      return json(res, 200, JSON.stringify({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info', data: 'hi' } }));
    case 'header-over-64k':
      return res.writeHead(200, { 'Content-Type': 'application/json', 'Mcp-Session-Id': sessionId, 'X-Filler': filler })
        .end(answerText(id, textResult('filled')));
    case 'trailer-over-64k': return withBigTrailer(res, 'application/json', answerText(id, textResult('filled')));
    case 'event-trailer-over-64k': return withBigTrailer(res, 'text/event-stream', ': no event\n\n');
    case 'refused-resume':
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Mcp-Session-Id': sessionId });
      return res.end('id: resume-1\nretry: 5\ndata: \n\n');
    case 'ask-ping': {
      const pingId = `ping-${id}`;
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Mcp-Session-Id': sessionId });
      res.write(`event: message\ndata: ${JSON.stringify({ jsonrpc: '2.0', id: pingId, method: 'ping' })}\n\n`);
      pendingPings.set(pingId, () => res.end(`event: message\ndata: ${answerText(id, textResult('pinged'))}\n\n`));
      return;
    }
    case 'ask-pings': {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Mcp-Session-Id': sessionId });
      let waiting = args.count;
      for (let n = 0; n < args.count; ++n) {
        const pingId = `ping-${id}-${n}`;
        res.write(`event: message\ndata: ${JSON.stringify({ jsonrpc: '2.0', id: pingId, method: 'ping' })}\n\n`);
        pendingPings.set(pingId, () => {
          if (--waiting === 0) res.end(`event: message\ndata: ${answerText(id, textResult('pinged'))}\n\n`);
        });
      }
      return;
    }
    default: return json(res, 200, JSON.stringify({ jsonrpc: '2.0', id, error: { code: -32602, message: `unknown tool ${name}` } }));
  }
}

const http = createServer(async (req, res) => {
  if (req.url === '/log') {
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(log));
    return;
  }
  const text = req.method === 'POST' ? await readBody(req) : '';
  const message = text ? JSON.parse(text) : undefined;
  log.push({ method: req.method, rpc: message?.method ?? null, version: req.headers['mcp-protocol-version'] ?? null });
  if (req.method === 'DELETE') return res.writeHead(200).end();
  if (req.method === 'GET') {
    if (req.headers['last-event-id']) return res.writeHead(500, { 'Content-Type': 'text/plain' }).end('no events kept');
    return res.writeHead(405).end();
  }
  if (message.method === undefined) {
    // The client's answer to one of our pings: refused, and the call that sent it goes on.
    res.writeHead(500, { 'Content-Type': 'text/plain' }).end('answers are not taken');
    pendingPings.get(message.id)?.();
    pendingPings.delete(message.id);
    return;
  }
  if (message.id === undefined) {
    if (refuseNotifications) return res.writeHead(500, { 'Content-Type': 'text/plain' }).end('notifications are not taken');
    return res.writeHead(202).end();
  }
  if (message.method === 'initialize') {
    if (fillInitialize) res.setHeader('X-Filler', filler);
    return json(res, 200, answerText(message.id, JSON.stringify({
      protocolVersion,
      capabilities: { tools: {} },
      serverInfo: { name: 'reply-server', version: '1.0.0' },
    })));
  }
  if (message.method === 'tools/call') return callTool(message.id, message.params.name, message.params.arguments ?? {}, res);
  return json(res, 200, answerText(message.id, '{}'));
});
http.listen(Number(process.env.PORT), '127.0.0.1', () => console.error('listening'));
