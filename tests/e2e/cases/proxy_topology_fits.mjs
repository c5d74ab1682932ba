// The proxy console's topology card keeps to the window's width in the real web view: with a dozen
// clients connected, one with a name that never breaks, and a server whose name is longer than
// its row, nothing in the card reaches past its edges, from the window's minimum size up.
import assert from "node:assert/strict";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { addStdioServer, connectProxyClient, everythingArgs, startProxy, waitConnected } from "../user_flows.mjs";

const { sidewaysSpill } = await import(
  pathToFileURL(join(process.env.KORVANE_SOURCE_DIR, "ui/tests/browser/layout.mjs")).href
);
const CLIENT_NAMES = [...Array.from({ length: 11 }, () => "mcp-remote"), "claude-desktop-with-a-client-name-that-never-breaks"];
// From the window's minimum (980 × 640) to a wide screen.
const SIZES = [
  [980, 640],
  [1280, 800],
  [1600, 900],
];

export default async function proxyTopologyFits(window, page) {
  await addStdioServer(page, {
    name: "Everything, under a name much longer than the topology card leaves room for",
    argsText: everythingArgs(),
  });
  await waitConnected(page);
  const proxy = await startProxy(page);

  const clients = [];
  try {
    for (const name of CLIENT_NAMES) clients.push(await connectProxyClient(proxy, name));
    await page.textWhere(
      '[data-testid="topology"]',
      (text) => text.includes(`${CLIENT_NAMES.length} connected`),
      "the topology card to count the clients",
    );
    const found = [];
    for (const [width, height] of SIZES) {
      await page.resize(width, height);
      const spills = await page.session.execute(`return (${sidewaysSpill})(arguments[0]);`, ['[data-testid="topology"]']);
      found.push(...spills.map((spill) => `${width}×${height}: ${spill}`));
    }
    assert.equal(found.length, 0, `the topology card spills sideways:\n${found.join("\n")}`);
  } finally {
    await Promise.all(clients.map((client) => client.close()));
  }
}
