// A stdio server on @modelcontextprotocol/sdk (its folder is the first argument) whose tool "flood"
// sends `count` progress notifications for its call, as fast as the pipe takes them or at
// `perSecond`, the last one "step {count} of {count} at {perSecond}/s". It then holds its answer
// until the tool "release" is called, so a window can show that last progress while the run is
// still on. "release" answers {lastSentMs}; "flood" answers "answered at {ms}" (both Date.now()).
import { pathToFileURL } from "node:url";

const sdkRoot = process.argv[2];
const load = (path) => import(pathToFileURL(`${sdkRoot}/${path}`).href);
const { Server } = await load("server/index.js");
const { StdioServerTransport } = await load("server/stdio.js");
const types = await load("types.js");

const TICK_MS = 10;
let lastSentMs = 0;
let release = () => undefined;

const tools = [
  {
    name: "flood",
    inputSchema: {
      type: "object",
      properties: { count: { type: "integer" }, perSecond: { type: "integer" } },
      required: ["count"],
    },
  },
  { name: "release", inputSchema: { type: "object", properties: {} } },
];

const tick = () => new Promise((resolve) => setTimeout(resolve, TICK_MS));

async function flood(params, extra) {
  const { count, perSecond = 0 } = params.arguments ?? {};
  const progressToken = params._meta?.progressToken;
  const released = new Promise((resolve) => (release = resolve));
  const started = Date.now();
  for (let sent = 0; sent < count; ) {
    // At a rate: what the clock allows by now, so a late timer catches up.
    const allowed = perSecond > 0 ? Math.min(count, Math.ceil(((Date.now() - started) * perSecond) / 1000)) : count;
    for (; sent < allowed; sent += 1) {
      const step = sent + 1;
      const message = step === count ? `step ${count} of ${count} at ${perSecond}/s` : `step ${step}`;
      await extra.sendNotification({
        method: "notifications/progress",
        params: { progressToken, progress: step, total: count, message },
      });
    }
    if (sent < count) await tick();
  }
  lastSentMs = Date.now();
  await released;
  return { content: [{ type: "text", text: `answered at ${Date.now()}` }] };
}

const server = new Server({ name: "progress-flood", version: "1.0.0" }, { capabilities: { tools: {} } });
server.setRequestHandler(types.ListToolsRequestSchema, async () => ({ tools }));
server.setRequestHandler(types.CallToolRequestSchema, async (request, extra) => {
  if (request.params.name === "flood") return flood(request.params, extra);
  release();
  return { content: [{ type: "text", text: JSON.stringify({ lastSentMs }) }] };
});
await server.connect(new StdioServerTransport());
