// The proxy started from its console re-exposes the connected server: an SDK client calls a tool
// through it with the console's token, and the call shows in the captured traffic.
import assert from "node:assert/strict";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { addStdioServer, everythingArgs, SDK_ROOT, waitConnected } from "../user_flows.mjs";
import { freePort } from "../window_session.mjs";

const load = (path) => import(pathToFileURL(join(SDK_ROOT, path)).href);

export default async function proxyTraffic(window, page) {
  await addStdioServer(page, { name: "Everything", argsText: everythingArgs() });
  await waitConnected(page);

  await page.click('[data-testid="proxy-rail-button"]');
  await page.testId("proxy-panel");
  // A port of this test's own, so tests running side by side never share the default one.
  const port = await freePort();
  await page.fill('[data-testid="proxy-port"]', String(port));
  await page.waitFor("the port to be saved", async () => (await page.invoke("proxy_status")).ok?.config?.port === port);
  await page.click('[data-testid="proxy-toggle"]');
  await page.textWhere('[data-testid="proxy-panel"]', (text) => text.includes("Proxy is running"), "the proxy to run");
  const listening = await page.textWhere('[data-testid="proxy-panel"]', (text) => text.includes(`:${port}`));
  assert.match(listening, new RegExp(`Listening on 127\\.0\\.0\\.1:${port}`));

  // The token as the console reveals it.
  await page.click('[data-testid="token-reveal"]');
  const token = await page.waitFor("the revealed token", async () => {
    const value = await (await page.testId("proxy-token-field")).property("value");
    return /^mcp_kv_[0-9a-f]{24}$/.test(value) ? value : null;
  });

  const { Client } = await load("client/index.js");
  const { StreamableHTTPClientTransport } = await load("client/streamableHttp.js");
  const client = new Client({ name: "window-test-client", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp/`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
  let answer;
  try {
    const { tools } = await client.listTools();
    const echo = tools.find((tool) => tool.name === "echo" || tool.name.endsWith("echo"));
    assert.ok(echo, `no echo tool through the proxy: ${tools.map((tool) => tool.name).join(", ")}`);
    answer = await client.callTool({ name: echo.name, arguments: { message: "through the proxy" } });
  } finally {
    await client.close();
  }
  assert.equal(answer.content[0].text, "Echo: through the proxy");

  // The captured traffic lists the call; its detail holds the request and the answer.
  const row = await page.waitFor("the call in the captured traffic", () =>
    page.session.execute(
      `return [...document.querySelectorAll('[data-testid^="flow-row-"]')]
         .find((row) => row.textContent.includes("tools/call")) ?? null;`,
    ),
  );
  await row.click();
  const detail = await page.textWhere(
    '[data-testid="flow-detail"]',
    (text) => text.includes("through the proxy"),
    "the flow's detail",
  );
  assert.match(detail, /tools\/call/);
  assert.match(detail, /Echo: through the proxy/);
}
