// Every screen, in both themes, must draw its text readably: each case brings one screen up from
// fake core answers and measures the contrast of all the text it shows, light and then dark.
import assert from "node:assert/strict";
import { PREFS as BASE_PREFS } from "./cases.mjs";
import { auditPageContrast, formatContrastFailures } from "./contrast.mjs";

const PREFS = { ...BASE_PREFS, reconnectOnLaunch: true };

const SERVERS = [
  {
    id: "s1",
    name: "Files",
    transport: "stdio",
    command: "node",
    args: ["files.js", "--root", "/tmp"],
    envKeys: ["API_KEY"],
  },
  {
    id: "s2",
    name: "Weather",
    transport: "http",
    url: "http://127.0.0.1:9/mcp",
    auth: "bearer",
    headerNames: ["X-Team"],
    passthroughHeaders: [],
  },
];

const SEARCH_SCHEMA = {
  type: "object",
  properties: {
    query: { type: "string", description: "What to look for" },
    limit: { type: "integer", minimum: 1, maximum: 50, default: 10 },
    order: { type: "string", enum: ["newest", "oldest"] },
    caseSensitive: { type: "boolean", description: "Match letter case" },
  },
  required: ["query"],
};

const CATALOG = {
  tools: [
    { name: "search", description: "Finds files by **name** or content.", tokens: 1200, inputSchema: SEARCH_SCHEMA },
    {
      name: "read_file",
      description: "Reads one file.",
      tokens: 300,
      inputSchema: { type: "object", properties: { path: { type: "string" } } },
    },
  ],
  resources: [{ name: "readme", uri: "file:///tmp/README.md", mimeType: "text/markdown", tokens: 90 }],
  templates: [{ name: "file", uriTemplate: "file:///{path}", tokens: 40 }],
  prompts: [
    { name: "summarize", description: "Summarises a file.", tokens: 60, arguments: [{ name: "path", required: true }] },
  ],
  totalTokens: 1690,
  perKindTokens: { tools: 1500, resources: 90, templates: 40, prompts: 60 },
  warnings: [{ kind: "tools", message: "tool read_file has no description of its input" }],
};

const FLAGS = [
  {
    serverId: "s1",
    kind: "tools",
    item: "read_file",
    note: "Input schema has no descriptions.",
    includes: { description: true, schema: true, input: false, response: false },
  },
];

const RESULT = {
  content: [
    { type: "text", text: "Found 2 files:\n/tmp/a.txt\n/tmp/b.txt" },
    { type: "text", text: '{"files":[{"path":"/tmp/a.txt","size":12},{"path":"/tmp/b.txt","size":40}]}' },
  ],
  structuredContent: { files: [{ path: "/tmp/a.txt", size: 12 }] },
  isError: false,
};

const ENDPOINTS = [
  { serverId: null, name: "All servers", slug: "all", path: "/mcp/", status: "connected", transportLabel: null },
  { serverId: "s1", name: "Files", slug: "files", path: "/mcp/files/", status: "connected", transportLabel: "stdio" },
  { serverId: "s2", name: "Weather", slug: "weather", path: "/mcp/weather/", status: "error", transportLabel: "http" },
];
const PROXY = {
  running: true,
  host: "127.0.0.1",
  port: 7777,
  config: { hostMode: "loopback", customHost: "", port: 7777, auth: "bearer" },
  endpoints: ENDPOINTS,
  tokenMasked: "mcp_kv_…abcd",
  clients: ["claude-code"],
};
const flow = (id, extra) => ({
  id,
  tsMs: Date.now() - id * 1000,
  serverId: "s1",
  serverName: "Files",
  slug: "files",
  client: "claude-code",
  method: "tools/call search",
  status: 200,
  ms: 42,
  timing: [2, 38, 2],
  tokens: 180,
  direction: "in",
  ...extra,
});
const FLOWS = [
  flow(1),
  flow(2, { method: "tools/list", tokens: 900 }),
  flow(3, { serverId: "s2", serverName: "Weather", slug: "weather", status: 502, method: "tools/call forecast" }),
];

/** The fake core: two servers (one connected with a full catalog, one failing), a flag, a proxy. */
function core(overrides = {}) {
  return {
    servers_list: { ok: SERVERS },
    ui_prefs: { ok: PREFS },
    flags_list: { ok: FLAGS },
    auto_restore_get: { ok: { autoConnectServers: ["s1", "s2"], autoStartProxy: false } },
    "plugin:updater|check": { ok: null },
    server_connect: { ok: null },
    server_catalog: { ok: CATALOG },
    server_secrets: { ok: { env: { API_KEY: "k" }, bearerToken: "t", headers: { "X-Team": "core" } } },
    inputs_list: { ok: [] },
    tool_call: { ok: RESULT },
    proxy_status: { ok: PROXY },
    proxy_flows: { ok: FLOWS },
    proxy_flow_detail: {
      ok: {
        ...FLOWS[0],
        reqJson: '{"jsonrpc":"2.0","id":1,"method":"tools/call"}',
        resJson: '{"jsonrpc":"2.0","id":1,"result":{}}',
      },
    },
    app_info: { ok: { name: "MCP Korvane", version: "1.0.2", platform: "linux", arch: "x86_64" } },
    diagnostics_log_tail: { ok: "2026-01-01 INFO started\n" },
    ...overrides,
  };
}

/** Waits for the servers to come up (Files connected with its catalog, Weather failed), picks Files. */
async function pickFiles(page) {
  await page.getByTestId("rail-server-s1").waitFor();
  await page.waitForFunction(() => window.__korvaneCalls.filter((c) => c.cmd === "server_catalog").length >= 2);
  await page.evaluate(() => {
    window.__KORVANE__.__emit("server-status", { id: "s1", status: "connected", transport: "stdio" });
    window.__KORVANE__.__emit("server-health", { id: "s1", latencyMs: 12, lastSyncedMs: Date.now() - 5000 });
    window.__KORVANE__.__emit("server-status", { id: "s2", status: "error", detail: "Connection refused" });
  });
  await page.getByTestId("rail-server-s1").click();
}

async function serversUp(page) {
  await pickFiles(page);
  await page.getByTestId("item-search").waitFor();
}

async function toolRun(page) {
  await serversUp(page);
  await page.getByTestId("item-search").click();
  await page.getByRole("textbox", { name: "query" }).fill("notes");
  await page.getByRole("button", { name: /Run tool/ }).click();
  await page.getByTestId("result-card").waitFor();
}

async function settingsTab(page, tab) {
  await page.getByTestId("context-gauge").waitFor();
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("navigation", { name: "Settings tabs" }).getByRole("button", { name: tab }).click();
}

/** Resolves once the page stands still: the open and close fades done, colour transitions over. */
function settled(page) {
  // The endless pulses and flow dots never finish and change no colour.
  return page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().iterations !== Infinity)
        .map((animation) => animation.finished.catch(() => undefined)),
    ),
  );
}

/** Measures the screen as it stands in the light theme, then again with the dark palette on. */
async function auditBothThemes(page) {
  const lines = [];
  for (const theme of ["light", "dark"]) {
    await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), theme === "dark");
    // Controls fade their colours from one theme to the other: measure where they arrive.
    await settled(page);
    const failures = await page.evaluate(auditPageContrast);
    if (failures.length) lines.push(formatContrastFailures(theme, failures));
  }
  const report = [...new Set(lines.join("\n").split("\n"))].filter(Boolean);
  assert.equal(report.length, 0, `text below the contrast needed:\n${report.join("\n")}`);
}

const SCREENS = [
  ["the servers list and the catalog explorer", serversUp],
  ["the inspector with a tool's form and its result", toolRun],
  [
    "the flags panel and the review brief",
    async (page) => {
      await toolRun(page);
      await page.getByRole("button", { name: "Flag", exact: true }).click();
      await page.getByTestId("flag-note").waitFor();
      await auditBothThemes(page);
      await page.evaluate(() => document.documentElement.classList.remove("dark"));
      await page.getByRole("button", { name: "Export brief" }).click();
      await page.getByTestId("brief-markdown").waitFor();
    },
  ],
  [
    "the proxy console with captured traffic",
    async (page) => {
      await serversUp(page);
      await page.getByRole("button", { name: "Proxy" }).click();
      await page.getByTestId("proxy-panel").waitFor();
      await page.getByTestId("flow-rows").getByText("tools/list").click();
      await page.getByTestId("flow-detail").waitFor();
    },
  ],
  [
    "the stopped proxy console",
    async (page) => {
      await page.getByTestId("context-gauge").waitFor();
      await page.getByRole("button", { name: "Proxy" }).click();
      await page.getByRole("button", { name: "Start proxy" }).waitFor();
    },
    { proxy_status: { ok: { ...PROXY, running: false, clients: [] } }, proxy_flows: { ok: [] } },
  ],
  [
    "the collapsed explorer under an update banner",
    async (page) => {
      await pickFiles(page);
      await page.getByRole("button", { name: "T", exact: true }).waitFor();
      await page.getByRole("status").getByText("is available").waitFor();
    },
    {
      ui_prefs: { ok: { ...PREFS, explorerCollapsed: true, autoUpdate: true } },
      "plugin:updater|check": { ok: { version: "1.2.3", currentVersion: "1.0.2", date: null, body: "" } },
    },
  ],
  ...["General", "Appearance", "Application updates", "Privacy", "Support", "About"].map((tab) => [
    `the settings tab ${tab}`,
    (page) => settingsTab(page, tab),
  ]),
  [
    "the server editor for a new server",
    async (page) => {
      await page.getByTestId("context-gauge").waitFor();
      await page.getByRole("button", { name: "Connect a new server" }).click();
      await page.getByRole("dialog").waitFor();
    },
  ],
  [
    "the server editor for an HTTP server",
    async (page) => {
      await serversUp(page);
      await page.getByTestId("rail-server-s2").click();
      await page.getByRole("button", { name: "Edit server" }).click();
      await page.getByRole("dialog").waitFor();
    },
  ],
];

// A page of known colour pairs: what the meter must flag and what it must let pass.
const METER_FIXTURE = `
  <body style="margin:0;background:#fff;font:16px sans-serif">
    <p style="color:#777">grey 4.48</p>
    <p style="color:#767676">grey 4.54</p>
    <div style="background:rgba(0,0,0,.5)"><span style="color:#fff">white on half black</span></div>
    <span style="opacity:.5;color:#000">black at half opacity</span>
    <span style="font-size:24px;color:#949494">large 3.03</span>
    <span style="font-size:18px;font-weight:700;color:#949494">bold 18px 3.03</span>
    <button disabled style="color:#eee">inactive</button>
    <p style="display:none;color:#fff">hidden</p>
    <select style="color:#ddd;background:#222"><option>pale option</option></select>
    <input style="color:#000" placeholder="pale placeholder">
  </body>`;

const meterCase = {
  name: "the contrast meter flags exactly the text below its needed ratio",
  answers: core(),
  run: async (page) => {
    await page.setContent(METER_FIXTURE);
    await page.addStyleTag({ content: "input::placeholder { color: #aaa }" });
    const failures = await page.evaluate(auditPageContrast);
    const flagged = Object.fromEntries(failures.map((f) => [f.text, [f.colour, f.background, f.ratio, f.needed]]));
    assert.deepEqual(flagged, {
      "grey 4.48": ["#777777", "#ffffff", 4.48, 4.5],
      "white on half black": ["#ffffff", "#7f7f7f", 4, 4.5],
      "black at half opacity": ["#808080", "#ffffff", 3.98, 4.5],
      "bold 18px 3.03": ["#949494", "#ffffff", 3.03, 4.5],
      "option pale option": ["#dddddd", "#ffffff", 1.36, 4.5],
      "placeholder pale placeholder": ["#aaaaaa", "#ffffff", 2.32, 4.5],
    });
  },
};

export const contrastCases = [meterCase, ...SCREENS.map(([screen, reach, answers]) => ({
  name: `${screen} has readable text in the light and the dark theme`,
  answers: core(answers),
  run: async (page) => {
    await page.setViewportSize({ width: 1280, height: 820 });
    await reach(page);
    await auditBothThemes(page);
  },
}))];
