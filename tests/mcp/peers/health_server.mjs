// A stdio server whose answers to "ping" follow a plan, for the health checks.
// Usage: node health_server.mjs <plan> [pid-file] [initialize-delay-ms]; the plan is a comma-separated list of
// "ok" (answer), "silent" (never answer), "error" (an error response), "null-data" (an error
// response whose data is null), "long" (a line of 5000 bytes instead of an answer) and "exit",
// one per ping; the last entry repeats.
import { writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

const [planText = 'ok', pidFile, initDelay = '0'] = process.argv.slice(2);
const plan = planText.split(',');
if (pidFile) writeFileSync(pidFile, String(process.pid));
const send = (message) => process.stdout.write(JSON.stringify(message) + '\n');

let pings = 0;
createInterface({ input: process.stdin }).on('line', (line) => {
  const message = JSON.parse(line);
  if (message.method === 'initialize') {
    setTimeout(() => send({
      jsonrpc: '2.0',
      id: message.id,
      result: { protocolVersion: '2025-11-25', capabilities: {}, serverInfo: { name: 'health', version: '0.0.1' } },
    }), Number(initDelay));
  } else if (message.method === 'ping') {
    const step = plan[Math.min(pings++, plan.length - 1)];
    if (step === 'ok') send({ jsonrpc: '2.0', id: message.id, result: {} });
    if (step === 'error') send({ jsonrpc: '2.0', id: message.id, error: { code: -32603, message: 'busy' } });
    if (step === 'null-data') {
      send({ jsonrpc: '2.0', id: message.id, error: { code: -32603, message: 'ping broken', data: null } });
    }
    if (step === 'long') process.stdout.write('x'.repeat(5000) + '\n');
    if (step === 'exit') process.exit(0);
  }
});
