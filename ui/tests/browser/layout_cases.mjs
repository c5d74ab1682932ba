// The proxy console keeps to the width of the window: with many clients, long names and a long
// address, at the window sizes a user has (from the window's minimum, 980 × 640, up to a wide
// screen), with the explorer open and collapsed, nothing in it scrolls sideways.
import assert from "node:assert/strict";
import { PREFS } from "./cases.mjs";
import { sidewaysSpill } from "./layout.mjs";

const SIZES = [
  [980, 640],
  [1100, 720],
  [1280, 800],
  [1600, 900],
];

const LONG_NAMES = [
  "Internal knowledge base search for the platform team (staging)",
  "a_server_name_with_no_blank_in_it_that_goes_on_and_on_and_on",
];
const SERVERS = LONG_NAMES.map((name, index) => ({
  id: `s${index + 1}`,
  name,
  transport: index === 0 ? "http" : "stdio",
  ...(index === 0 ? { url: "http://127.0.0.1:9/mcp", auth: "none", headerNames: [], passthroughHeaders: [] } : { command: "node", args: [], envKeys: [] }),
}));
const slug = (name) => name.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");
const HOST = "fd12:3456:789a:bcde:f012:3456:789a:bcde";
const CLIENTS = [
  ...Array.from({ length: 11 }, () => "mcp-remote"),
  "claude-desktop-with-a-client-name-that-never-breaks",
  "cursor",
];
const PROXY = {
  running: true,
  host: HOST,
  port: 8787,
  config: { hostMode: "custom", customHost: HOST, port: 8787, auth: "bearer" },
  endpoints: [
    { serverId: null, name: "All servers", slug: "all", path: "/mcp/", status: "connected", transportLabel: null },
    ...SERVERS.map((server) => ({
      serverId: server.id,
      name: server.name,
      slug: slug(server.name),
      path: `/mcp/${slug(server.name)}/`,
      status: "connected",
      transportLabel: server.transport,
    })),
  ],
  tokenMasked: "mcp_kv_…abcd",
  clients: CLIENTS,
};

function answers(prefs) {
  return {
    servers_list: { ok: SERVERS },
    ui_prefs: { ok: { ...PREFS, ...prefs } },
    flags_list: { ok: [] },
    auto_restore_get: { ok: { autoConnectServers: [], autoStartProxy: false } },
    "plugin:updater|check": { ok: null },
    server_connect: { err: "not here" },
    proxy_status: { ok: PROXY },
    proxy_flows: { ok: [] },
  };
}

const LAYOUTS = [
  ["the explorer open", { explorerCollapsed: false, fitWidth: true }],
  ["the explorer collapsed and the full width used", { explorerCollapsed: true, fitWidth: false }],
];

export const layoutCases = LAYOUTS.map(([label, prefs]) => ({
  name: `the proxy console's topology never scrolls sideways, with ${label}`,
  answers: answers(prefs),
  run: async (page) => {
    await page.getByRole("button", { name: "Proxy", exact: true }).click();
    await page.getByTestId("topology").waitFor();
    await page.getByText(`${CLIENTS.length} connected`, { exact: false }).waitFor();
    const found = [];
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      for (const scope of ["topology-all", `topology-server-${slug(LONG_NAMES[1])}`]) {
        await page.getByTestId(scope).click();
        const spills = await page.evaluate(sidewaysSpill, '[data-testid="topology"]');
        found.push(...spills.map((spill) => `${width}×${height}, ${scope}: ${spill}`));
      }
    }
    assert.equal(found.length, 0, `the topology card spills sideways:\n${found.join("\n")}`);
  },
}));
