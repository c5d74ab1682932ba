// The open proxy console follows what the proxy serves without being reopened: a server added
// while it is open is listed at once, and one renamed or deleted in the core is too. A flow chosen
// in the captured traffic at the window's minimum size shows its detail in view.
import assert from "node:assert/strict";
import { addStdioServer, connectProxyClient, everythingArgs, startProxy, waitConnected } from "../user_flows.mjs";

/** The endpoint rows' names as the console lists them. */
function endpointNames(page) {
  return page.session.execute(
    `return [...document.querySelectorAll('[data-testid="proxy-panel"] [data-testid^="endpoint-row-"]')]
       .map((row) => row.querySelector("span.truncate")?.textContent ?? "");`,
  );
}

async function waitListed(page, names, what) {
  const expected = JSON.stringify(names);
  await page.waitFor(`the console to list ${expected} ${what}`, async () => JSON.stringify(await endpointNames(page)) === expected);
}

export default async function proxyConsoleFollows(window, page) {
  await addStdioServer(page, { name: "Everything", argsText: everythingArgs() });
  await waitConnected(page);
  const proxy = await startProxy(page);
  await waitListed(page, ["All servers", "Everything"], "once started");

  // No proxy client has come yet, so nothing but the change itself can bring the new row.
  const second = await addStdioServer(page, { name: "Second", argsText: everythingArgs() });
  await page.testId("proxy-panel");
  await waitListed(page, ["All servers", "Everything", "Second"], "after an add");

  const renamed = await page.invoke("server_update", {
    config: { ...second, name: "Renamed" },
    secrets: { env: {} },
  });
  assert.deepEqual(renamed, { ok: null });
  await waitListed(page, ["All servers", "Everything", "Renamed"], "after a rename");
  assert.deepEqual(await page.invoke("server_delete", { id: second.id }), { ok: null });
  await waitListed(page, ["All servers", "Everything"], "after a delete");

  await page.resize(980, 640);
  const client = await connectProxyClient(proxy, "window-test-client");
  try {
    const { tools } = await client.listTools();
    const echo = tools.find((tool) => tool.name.endsWith("echo"));
    assert.ok(echo, `no echo tool through the proxy: ${tools.map((tool) => tool.name).join(", ")}`);
    // Enough rows that the list reaches the window's bottom edge.
    for (let i = 0; i < 8; i += 1) await client.callTool({ name: echo.name, arguments: { message: `call ${i}` } });
  } finally {
    await client.close();
  }
  // The newest row first: the last call.
  const row = await page.waitFor("the eight calls in the captured traffic", () =>
    page.session.execute(
      `const calls = [...document.querySelectorAll('[data-testid^="flow-row-"]')]
         .filter((row) => row.textContent.includes("tools/call"));
       return calls.length === 8 ? calls[0] : null;`,
    ),
  );
  await row.click();
  await page.testId("flow-detail");
  await page.waitFor("the flow's detail to come into view", () =>
    page.session.execute(
      `const { top } = document.querySelector('[data-testid="flow-detail"]').getBoundingClientRect();
       return top >= 0 && top < innerHeight - 48;`,
    ),
  );
  await page.textWhere('[data-testid="flow-detail"]', (text) => text.includes("call 7"), "the chosen call's detail");
}
