// An MCP client on Node's own http2 module (h2c, prior knowledge) that closes each request's
// stream as soon as the first event of its answer has arrived, as clients that are done with an
// answer do, while the session's GET event stream stays open on the same connection.
//   node h2c_closing_client.mjs <url> <result-file> <requests>
// It opens a session, opens the event stream, posts <requests> "tools/call" requests of the test
// handler's "echo" tool (eight at a time), each stream closed (RST_STREAM) on its first event,
// then posts a "ping" and reads its whole answer. What it saw is written as one JSON object to
// <result-file> (through a temporary file): the count of closed answers, the GOAWAY code if one
// came, the first failure, and the ping's status and body.
import http2 from 'node:http2';
import { writeFileSync, renameSync } from 'node:fs';

const [url, resultFile, requestsText] = process.argv.slice(2);
const requests = Number(requestsText);
const target = new URL(url);
const protocolVersion = '2025-11-25';

const result = { closedAfterFirstEvent: 0, goaway: null, failure: null };
const session = http2.connect(target.origin);
session.on('goaway', (code) => {
  result.goaway = code;
});
session.on('error', (error) => {
  result.failure ??= `session: ${error.message}`;
});

function finish() {
  writeFileSync(`${resultFile}.tmp`, JSON.stringify(result));
  renameSync(`${resultFile}.tmp`, resultFile);
  process.exit(0);
}

// One POST; with `closeOnFirstEvent` the stream is closed once a whole event has arrived.
function post(message, sessionId, closeOnFirstEvent) {
  const headers = {
    ':method': 'POST',
    ':path': target.pathname,
    'content-type': 'application/json',
    accept: 'application/json, text/event-stream',
    'mcp-protocol-version': protocolVersion,
  };
  if (sessionId) headers['mcp-session-id'] = sessionId;
  return new Promise((resolve, reject) => {
    const stream = session.request(headers);
    let status = 0;
    let responseHeaders = {};
    let text = '';
    let closedEarly = false;
    stream.on('response', (received) => {
      status = received[':status'];
      responseHeaders = received;
    });
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      text += chunk;
      if (closeOnFirstEvent && !closedEarly && text.includes('\n\n')) {
        closedEarly = true;
        stream.close();
      }
    });
    stream.on('close', () => resolve({ status, headers: responseHeaders, text, closedEarly }));
    stream.on('error', reject);
    stream.end(JSON.stringify(message));
  });
}

async function run() {
  const initialize = await post(
    {
      jsonrpc: '2.0',
      id: 0,
      method: 'initialize',
      params: { protocolVersion, capabilities: {}, clientInfo: { name: 'h2c-closing-client', version: '1.0.0' } },
    },
    null,
    false,
  );
  const sessionId = initialize.headers['mcp-session-id'];
  if (!sessionId) throw new Error(`initialize answered ${initialize.status} without a session: ${initialize.text}`);
  await post({ jsonrpc: '2.0', method: 'notifications/initialized' }, sessionId, false);

  const events = session.request({
    ':method': 'GET',
    ':path': target.pathname,
    accept: 'text/event-stream',
    'mcp-session-id': sessionId,
    'mcp-protocol-version': protocolVersion,
  });
  events.on('error', () => {});
  await new Promise((resolve, reject) => {
    events.on('response', resolve);
    events.on('close', () => reject(new Error('the event stream closed')));
  });

  let next = 0;
  async function worker() {
    while (next < requests && result.goaway === null) {
      const id = ++next;
      const call = { jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'echo', arguments: { message: `m${id}` } } };
      const answer = await post(call, sessionId, true);
      if (!answer.closedEarly) throw new Error(`request ${id}: answered ${answer.status} without an event: ${answer.text}`);
      result.closedAfterFirstEvent += 1;
    }
  }
  await Promise.all(Array.from({ length: 8 }, worker));

  const ping = await post({ jsonrpc: '2.0', id: requests + 1, method: 'ping' }, sessionId, false);
  result.pingStatus = ping.status;
  result.pingText = ping.text;
  result.eventStreamOpen = !events.closed;
}

run()
  .catch((error) => {
    result.failure ??= String(error?.message ?? error);
  })
  .finally(finish);
