// HTTP/2 peer for the client tests: clear-text h2 (prior knowledge) or TLS with ALPN.
// Prints {"port": N} once listening; exits when its standard input closes.
import fs from 'node:fs';
import http2 from 'node:http2';

const [mode, certFile, keyFile] = process.argv.slice(2);
let closedStreams = 0;

function handler(req, res) {
  if (req.url === '/sse') {
    res.writeHead(200, { 'content-type': 'text/event-stream', 'mcp-session-id': 'h2-session' });
    res.write('id: 1\ndata: one\n\n');
    setTimeout(() => { res.write('data: two\n\n'); res.end(); }, 20);
    return;
  }
  if (req.url === '/hold') {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    res.write(': open\n\n');
    res.on('close', () => { closedStreams += 1; });
    return;
  }
  if (req.url === '/closed') {
    res.end(String(closedStreams));
    return;
  }
  let body = '';
  req.setEncoding('utf8');
  req.on('data', (chunk) => { body += chunk; });
  req.on('end', () => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ method: req.method, path: req.url, body, version: req.httpVersion,
                             authorization: req.headers['authorization'] ?? null }));
  });
}

const server = mode === 'tls'
  ? http2.createSecureServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile), allowHTTP1: true },
                             handler)
  : http2.createServer(handler);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
