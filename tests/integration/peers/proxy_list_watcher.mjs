// An SDK client of the proxy at $PROXY_URL named $CLIENT_NAME that lists every tool, then lists
// them again after each list-changed notification it gets. After each listing it writes to
// $RESULT_FILE (whole or not at all, through a temporary file) {"tools": [names], "seen": [the
// methods of the list-changed notifications so far, in order]}. It stays until its standard input
// closes.
import { renameSync, writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const sdkRoot = `${process.env.KORVANE_SOURCE_DIR}/tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm`;
const load = (path) => import(pathToFileURL(`${sdkRoot}/${path}`).href);
const { Client } = await load('client/index.js');
const { StreamableHTTPClientTransport } = await load('client/streamableHttp.js');
const types = await load('types.js');

const write = (value) => {
  writeFileSync(`${process.env.RESULT_FILE}.tmp`, JSON.stringify(value));
  renameSync(`${process.env.RESULT_FILE}.tmp`, process.env.RESULT_FILE);
};

const client = new Client({ name: process.env.CLIENT_NAME, version: '1.0.0' }, { capabilities: {} });
const seen = [];
const listAndWrite = async () => {
  const tools = [];
  let cursor;
  do {
    const page = await client.listTools(cursor === undefined ? undefined : { cursor });
    tools.push(...page.tools.map((tool) => tool.name));
    cursor = page.nextCursor;
  } while (cursor !== undefined);
  write({ tools, seen: [...seen] });
};
// One listing at a time, in the order the notifications came.
let listing = Promise.resolve();
for (const schema of [
  types.ToolListChangedNotificationSchema,
  types.PromptListChangedNotificationSchema,
  types.ResourceListChangedNotificationSchema,
]) {
  client.setNotificationHandler(schema, (notification) => {
    seen.push(notification.method);
    listing = listing.then(listAndWrite);
  });
}

try {
  await client.connect(new StreamableHTTPClientTransport(new URL(process.env.PROXY_URL)));
  await listAndWrite();
  process.stdin.resume();
  process.stdin.on('end', () => process.exit(0));
} catch (error) {
  write({ error: String(error) });
  process.exit(1);
}
