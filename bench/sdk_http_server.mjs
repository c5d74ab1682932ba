// Serves SDK servers over the SDK's StreamableHTTPServerTransport, as the benchmarks' HTTP peers
// do: one server per session, made by `newServer` at each initialize, answers as JSON bodies when
// `json` is set and on event streams otherwise. Listens on 127.0.0.1 at a port the system picks
// and prints "port <n>" on stdout.
import { createServer } from 'node:http';
import { randomUUID } from 'node:crypto';

const sdkRoot = new URL('../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/', import.meta.url);
const { StreamableHTTPServerTransport } = await import(new URL('server/streamableHttp.js', sdkRoot).href);

export function serveStreamableHttp(newServer, { json }) {
  const sessions = new Map();
  const newSession = async () => {
    const transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      enableJsonResponse: json,
      onsessioninitialized: (id) => sessions.set(id, transport),
    });
    transport.onclose = () => transport.sessionId && sessions.delete(transport.sessionId);
    await newServer().connect(transport);
    return transport;
  };
  const http = createServer(async (req, res) => {
    const session = req.headers['mcp-session-id'];
    const transport = session ? sessions.get(session) : await newSession();
    if (!transport) {
      res.writeHead(404, { 'Content-Type': 'application/json' })
        .end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32001, message: 'Session not found' }, id: null }));
      return;
    }
    await transport.handleRequest(req, res);
  });
  http.keepAliveTimeout = 60000;
  http.listen(0, '127.0.0.1', () => console.log(`port ${http.address().port}`));
}
