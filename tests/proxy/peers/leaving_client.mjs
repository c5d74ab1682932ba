// An SDK client of the proxy at $PROXY_URL named $CLIENT_NAME that connects, writes
// {"connected": true} to $RESULT_FILE and then waits until the file $LEAVE_FILE exists. Then it
// leaves in the way $LEAVE names: "delete" ends its session with a DELETE and writes
// {"left": true}; "vanish" exits at once, leaving the session to the proxy's idle end.
import { existsSync, renameSync, writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const sdkRoot = `${process.env.KORVANE_SOURCE_DIR}/tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm`;
const load = (path) => import(pathToFileURL(`${sdkRoot}/${path}`).href);
const { Client } = await load('client/index.js');
const { StreamableHTTPClientTransport } = await load('client/streamableHttp.js');

// Through a temporary file, so the test never reads half of it.
const write = (value) => {
  writeFileSync(`${process.env.RESULT_FILE}.tmp`, JSON.stringify(value));
  renameSync(`${process.env.RESULT_FILE}.tmp`, process.env.RESULT_FILE);
};

try {
  const client = new Client({ name: process.env.CLIENT_NAME, version: '1.0.0' }, { capabilities: {} });
  const transport = new StreamableHTTPClientTransport(new URL(process.env.PROXY_URL));
  await client.connect(transport);
  write({ connected: true });
  while (!existsSync(process.env.LEAVE_FILE)) await new Promise((resolve) => setTimeout(resolve, 10));
  if (process.env.LEAVE === 'vanish') process.exit(0);
  await transport.terminateSession();
  await client.close();
  write({ left: true });
  process.exit(0);
} catch (error) {
  write({ error: String(error) });
  process.exit(1);
}
