// A hand-driven stdio server for the cases a well-behaved library never produces.
// Usage: node raw_server.mjs <mode> [file]
import { spawn } from 'node:child_process';
import { appendFileSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const [mode, file] = process.argv.slice(2);
const send = (message) => process.stdout.write(JSON.stringify(message) + '\n');
const write = (line) => process.stdout.write(line + '\n');
const deep = '['.repeat(100000) + ']'.repeat(100000);
// Mode "noisy": what each "test/..." request gets instead of a plain answer (ID is its id).
const noisyAnswers = {
  'test/out-of-range': ['{"jsonrpc":"2.0","id":ID,"result":{"n":1e400}}'],
  'test/deep-answer': [`{"jsonrpc":"2.0","id":ID,"result":${deep}}`],
  'test/broken-answer': ['{"jsonrpc":"2.0","id":ID,"result":{"a":tru}}'],
  'test/deep-error': [`{"jsonrpc":"2.0","id":ID,"error":{"code":-32000,"message":"m","data":${deep}}}`],
  // Unreadable lines, one of them a request of ours with the same id, then the answer.
  'test/junk-then-answer': [
    'Listening on stdio', '1e400', `{"jsonrpc":"2.0","id":ID,"method":"roots/list","params":${deep}}`,
    '{"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info","data":1e400}}',
    '{"jsonrpc":"2.0","id":ID,"result":{"ok":true}}',
  ],
  'test/long-line': ['x'.repeat(400000)],
};
const initializeResult = (protocolVersion = '2025-11-25') => ({
  protocolVersion,
  capabilities: { tools: {} },
  serverInfo: { name: 'raw', version: '0.0.1' },
});

// Mode "chatty" (node raw_server.mjs chatty <lines> <values>): <lines> lines that are not JSON and
// <values> JSON values that are not JSON-RPC before the initialize result, and <values> more after
// the initialized notification.
const [chatterLines, notRpcLines] = mode === 'chatty' ? process.argv.slice(3, 5).map(Number) : [0, 0];
const notRpc = (from) => Array.from({ length: notRpcLines }, (_, i) => JSON.stringify({ chatter: from + i })).join('\n');

// The client closes our output in the middle of a line that is too long for it.
process.stdout.on('error', () => {});

// Stay alive whatever happens on stdin: the client must end us.
process.on('SIGTERM', () => {});
setInterval(() => {}, 1000);

if (mode === 'helper') {
  const helper = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
  writeFileSync(file, String(helper.pid));
}
// Answers the handshake, then outlives everything but SIGKILL, as does the helper it starts;
// the file gets "<own pid> <helper pid>".
if (mode === 'stubborn') {
  const helper = spawn(process.execPath, ['-e', "process.on('SIGTERM', () => {}); setInterval(() => {}, 1000)"],
                       { stdio: 'ignore' });
  writeFileSync(file, `${process.pid} ${helper.pid}`);
}

let initializeId;
const lines = createInterface({ input: process.stdin });
lines.on('line', (line) => {
  const message = JSON.parse(line);
  if (file && mode === 'record') appendFileSync(file, line + '\n');
  if (message.method === 'initialize') {
    initializeId = message.id;
    switch (mode) {
      case 'silent':
      case 'helper':
        return;
      case 'exit':
        process.exit(3);
      case 'huge':
        process.stdout.write(Buffer.alloc(100 * 1024 * 1024, 'a'));
        return;
      case 'noisy':
        // A banner and logs on stdout, as many servers print them, before the result.
        for (const line of ['Server started on stdio', '', 'not json {', deep, '1e400', '{"id":0,"result":1e400,"method":"x"}']) {
          write(line);
        }
        send({ jsonrpc: '2.0', id: message.id, result: initializeResult() });
        return;
      case 'chatty':
        write(Array.from({ length: chatterLines }, (_, i) => `[server] chatter line ${i}`).join('\n'));
        write(notRpc(0));
        send({ jsonrpc: '2.0', id: message.id, result: initializeResult() });
        return;
      case 'error':
        send({ jsonrpc: '2.0', id: message.id, error: { code: -32602, message: 'unsupported', data: { v: 1 } } });
        return;
      case 'wrong-id':
        send({ jsonrpc: '2.0', id: 99, result: initializeResult() });
        return;
      case 'not-initialize':
        send({ jsonrpc: '2.0', id: message.id, result: { hello: 'world' } });
        return;
      case 'ping-first':
        send({ jsonrpc: '2.0', id: 'srv-ping', method: 'ping' });
        send({ jsonrpc: '2.0', method: 'notifications/tools/list_changed' });
        send({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'info', data: 'starting' } });
        return;  // the result follows the ping's answer
      case 'record':
      case 'stubborn':
      case 'ends-in-calls':
        send({ jsonrpc: '2.0', id: message.id, result: initializeResult('2024-11-05') });
        return;
    }
  }
  if (mode === 'chatty' && message.method === 'notifications/initialized') {
    write(notRpc(notRpcLines));
    return;
  }
  if (mode === 'ping-first' && message.id === 'srv-ping' && 'result' in message) {
    send({ jsonrpc: '2.0', id: initializeId, result: initializeResult() });
    return;
  }
  if (mode === 'noisy' && message.method in noisyAnswers) {
    for (const line of noisyAnswers[message.method]) write(line.replaceAll('ID', JSON.stringify(message.id)));
    return;
  }
  // Mode "ends-in-calls": the tool named in a "tools/call" ends the connection instead of
  // answering: "long_line" with a line of 400 kB, "exit" with exit status 3.
  if (mode === 'ends-in-calls' && message.method === 'tools/call') {
    if (message.params?.name === 'long_line') write('x'.repeat(400000));
    if (message.params?.name === 'exit') process.exit(3);
    return;
  }
  if (message.method === 'ping') send({ jsonrpc: '2.0', id: message.id, result: {} });
});
