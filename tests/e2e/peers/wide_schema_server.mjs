// A stdio server on @modelcontextprotocol/sdk (its folder is the first argument) with one tool,
// "wide", whose input schema declares the string properties named by the other arguments, in
// the order given.
import { pathToFileURL } from "node:url";

const sdkRoot = process.argv[2];
const load = (path) => import(pathToFileURL(`${sdkRoot}/${path}`).href);
const { Server } = await load("server/index.js");
const { StdioServerTransport } = await load("server/stdio.js");
const types = await load("types.js");

const propertyNames = process.argv.slice(3);

const server = new Server({ name: "wide-schema", version: "1.0.0" }, { capabilities: { tools: {} } });
server.setRequestHandler(types.ListToolsRequestSchema, async () => ({
  tools: [
    {
      name: "wide",
      inputSchema: {
        type: "object",
        properties: Object.fromEntries(propertyNames.map((name) => [name, { type: "string" }])),
      },
    },
  ],
}));
server.setRequestHandler(types.CallToolRequestSchema, async () => ({ content: [{ type: "text", text: "done" }] }));
await server.connect(new StdioServerTransport());
