// A stdio server on @modelcontextprotocol/sdk whose tools make it send the requests and
// notifications a server may send to its client. The SDK is found through KORVANE_SOURCE_DIR.
import { pathToFileURL } from 'node:url';

const sdkRoot = `${process.env.KORVANE_SOURCE_DIR}/tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm`;
const load = (path) => import(pathToFileURL(`${sdkRoot}/${path}`).href);
const { Server } = await load('server/index.js');
const { StdioServerTransport } = await load('server/stdio.js');
const types = await load('types.js');

const server = new Server(
  { name: 'scripted', version: '1.0.0' },
  {
    capabilities: {
      tools: { listChanged: true },
      resources: { listChanged: true, subscribe: true },
      prompts: { listChanged: true },
      logging: {},
    },
  },
);

const tools = ['ask_sampling', 'ask_roots', 'ask_elicitation', 'notify_all'];
server.setRequestHandler(types.ListToolsRequestSchema, async () => ({
  tools: tools.map((name) => ({ name, inputSchema: { type: 'object' } })),
}));

const text = (value) => ({ content: [{ type: 'text', text: JSON.stringify(value) }] });
const failure = (e) => ({ isError: true, ...text({ code: e.code, message: e.message, data: e.data }) });

server.setRequestHandler(types.CallToolRequestSchema, async (request, extra) => {
  try {
    switch (request.params.name) {
      case 'ask_sampling':
        return text(await server.request(
          {
            method: 'sampling/createMessage',
            params: { messages: [{ role: 'user', content: { type: 'text', text: 'hello' } }], maxTokens: 16 },
          },
          types.CreateMessageResultSchema,
        ));
      case 'ask_roots':
        return text(await server.request({ method: 'roots/list' }, types.ListRootsResultSchema));
      case 'ask_elicitation':
        return text(await server.request(
          {
            method: 'elicitation/create',
            params: {
              message: 'Your name?',
              requestedSchema: { type: 'object', properties: { name: { type: 'string' } } },
            },
          },
          types.ElicitResultSchema,
        ));
      case 'notify_all': {
        for (const kind of ['tools', 'resources', 'prompts']) {
          await server.notification({ method: `notifications/${kind}/list_changed` });
        }
        await server.notification({ method: 'notifications/message', params: { level: 'info', logger: 'scripted', data: { n: 1 } } });
        await server.notification({ method: 'notifications/resources/updated', params: { uri: 'test://a' } });
        await server.notification({ method: 'notifications/progress', params: { progressToken: -7, progress: 1, total: 2, message: 'half' } });
        await server.notification({ method: 'notifications/progress', params: { progressToken: 'bare', progress: 0.5 } });
        const own = extra._meta?.progressToken;
        if (own !== undefined) {
          await server.notification({ method: 'notifications/progress', params: { progressToken: own, progress: 3 } });
        }
        await server.notification({ method: 'notifications/cancelled', params: { requestId: 12345, reason: 'x' } });
        return text('notified');
      }
    }
  } catch (e) {
    return failure(e);
  }
  return failure({ code: -32602, message: 'unknown tool' });
});

await server.connect(new StdioServerTransport());
