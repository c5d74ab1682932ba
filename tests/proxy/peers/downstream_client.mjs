// An SDK client of the proxy at $PROXY_URL named $CLIENT_NAME, in one of two modes ($MODE), that
// writes what it saw to $RESULT_FILE (whole or not at all, through a temporary file) each time it
// changes, and stays until its standard input closes:
// - "read": takes every progress notification of the token "flood" and writes
//   {"ready": true, "progress": [its progress values, in order]};
// - "silent": declares sampling and elicitation and answers no request; writes
//   {"ready": true, "asked": [methods, in order], "cancelled": [the reasons of the cancellations
//   it was sent, in order]}.
import { renameSync, writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const sdkRoot = `${process.env.KORVANE_SOURCE_DIR}/tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm`;
const load = (path) => import(pathToFileURL(`${sdkRoot}/${path}`).href);
const { Client } = await load('client/index.js');
const { StreamableHTTPClientTransport } = await load('client/streamableHttp.js');
const types = await load('types.js');

const mode = process.env.MODE;
const seen = { ready: false };
const write = () => {
  writeFileSync(`${process.env.RESULT_FILE}.tmp`, JSON.stringify(seen));
  renameSync(`${process.env.RESULT_FILE}.tmp`, process.env.RESULT_FILE);
};

const capabilities = mode === 'silent' ? { sampling: {}, elicitation: {} } : {};
const client = new Client({ name: process.env.CLIENT_NAME, version: '1.0.0' }, { capabilities });
if (mode === 'read') {
  seen.progress = [];
  client.setNotificationHandler(types.ProgressNotificationSchema, (notification) => {
    if (notification.params.progressToken !== 'flood') return;
    seen.progress.push(notification.params.progress);
    write();
  });
}
if (mode === 'silent') {
  seen.asked = [];
  seen.cancelled = [];
  const never = (request) => {
    seen.asked.push(request.method);
    write();
    return new Promise(() => {});
  };
  client.setRequestHandler(types.CreateMessageRequestSchema, never);
  client.setRequestHandler(types.ElicitRequestSchema, never);
  // Every cancellation it is sent, also of a request whose id the SDK would not look up (0).
  client.setNotificationHandler(types.CancelledNotificationSchema, (notification) => {
    seen.cancelled.push(notification.params.reason);
    write();
  });
}

try {
  await client.connect(new StreamableHTTPClientTransport(new URL(process.env.PROXY_URL)));
  seen.ready = true;
  write();
  process.stdin.resume();
  process.stdin.on('end', () => process.exit(0));
} catch (error) {
  seen.error = String(error);
  write();
  process.exit(1);
}
