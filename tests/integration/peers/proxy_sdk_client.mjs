// An SDK client of the proxy at $PROXY_URL named $CLIENT_NAME, in one of five modes ($MODE):
// - "progress": calls $TOOL_NAME with $TOOL_ARGS (JSON) asking for progress, and writes to
//   $RESULT_FILE the progress it saw before the answer and how many came after it;
// - "sampler": declares sampling, answers every sampling request with "answered by
//   $CLIENT_NAME", writes {"ready": true} and stays until its standard input closes;
// - "leave": declares sampling, writes {"ready": true} and exits without ending its session;
// - "list": lists every tool, page by page, and writes {"tools": [...]};
// - "call": calls $TOOL_NAME with $TOOL_ARGS and writes {"result": ...}.
// The result file is written whole or not at all (through a temporary file).
import { renameSync, writeFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const sdkRoot = `${process.env.KORVANE_SOURCE_DIR}/tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm`;
const load = (path) => import(pathToFileURL(`${sdkRoot}/${path}`).href);
const { Client } = await load('client/index.js');
const { StreamableHTTPClientTransport } = await load('client/streamableHttp.js');
const { CreateMessageRequestSchema } = await load('types.js');

const mode = process.env.MODE;
const name = process.env.CLIENT_NAME;
const write = (value) => {
  writeFileSync(`${process.env.RESULT_FILE}.tmp`, JSON.stringify(value));
  renameSync(`${process.env.RESULT_FILE}.tmp`, process.env.RESULT_FILE);
};
const capabilities = mode === 'sampler' || mode === 'leave' ? { sampling: {} } : {};
const client = new Client({ name, version: '1.0.0' }, { capabilities });
let late = 0;
client.onerror = (error) => {
  if (String(error).includes('unknown token')) late++;
};
if (capabilities.sampling) {
  client.setRequestHandler(CreateMessageRequestSchema, async () => ({
    role: 'assistant',
    content: { type: 'text', text: `answered by ${name}` },
    model: 'scripted',
  }));
}

try {
  await client.connect(new StreamableHTTPClientTransport(new URL(process.env.PROXY_URL)));
  if (mode === 'progress') {
    const progress = [];
    await client.callTool(
      { name: process.env.TOOL_NAME, arguments: JSON.parse(process.env.TOOL_ARGS ?? '{}') },
      undefined,
      { onprogress: (p) => progress.push([p.progress, p.total]) },
    );
    await new Promise((resolve) => setTimeout(resolve, 500));
    write({ progress, late });
    process.exit(0);
  }
  if (mode === 'list') {
    const tools = [];
    let cursor;
    do {
      const page = await client.listTools(cursor === undefined ? undefined : { cursor });
      tools.push(...page.tools);
      cursor = page.nextCursor;
    } while (cursor !== undefined);
    write({ tools });
    process.exit(0);
  }
  if (mode === 'call') {
    const result = await client.callTool({ name: process.env.TOOL_NAME, arguments: JSON.parse(process.env.TOOL_ARGS ?? '{}') });
    write({ result });
    process.exit(0);
  }
  write({ ready: true });
  if (mode === 'leave') process.exit(0);
  process.stdin.resume();
  process.stdin.on('end', () => process.exit(0));
} catch (error) {
  write({ error: String(error) });
  process.exit(1);
}
