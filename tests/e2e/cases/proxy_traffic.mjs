// The proxy started from its console re-exposes the connected server: an SDK client calls a tool
// through it with the console's token, and the call shows in the captured traffic.
import assert from "node:assert/strict";
import { addStdioServer, connectProxyClient, everythingArgs, startProxy, waitConnected } from "../user_flows.mjs";

export default async function proxyTraffic(window, page) {
  await addStdioServer(page, { name: "Everything", argsText: everythingArgs() });
  await waitConnected(page);

  const proxy = await startProxy(page);
  assert.match(proxy.listening, new RegExp(`Listening on 127\\.0\\.0\\.1:${proxy.port}`));

  const client = await connectProxyClient(proxy, "window-test-client");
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
