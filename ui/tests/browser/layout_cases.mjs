// Every screen keeps to the width of the window: the proxy console with many clients, and each
// screen with long names, addresses and errors, at the window sizes a user has (from the window's
// minimum, 980 × 640, up to a wide screen), with the explorer open and collapsed: nothing in it
// scrolls sideways.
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

const topologyCases = LAYOUTS.map(([label, prefs]) => ({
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

// Every other screen with content as long as a server may send: names, slugs, URIs and error texts
// with no blank to break at. Where the full text matters it wraps; a one-line label is cut.
const LONG = {
  name: "AcmeEnterpriseKnowledgeGraphSearchAndRetrievalConnectorForThePlatformTeamEuWestStaging",
  otherName: "a_stdio_server_whose_name_has_no_blank_in_it_and_goes_on_and_on_and_on_for_ever_and_ever",
  url: "https://very-long-subdomain-of-the-internal-gateway.eu-central-1.platform.example-corporation.com/mcp/with/a/long/path/that/keeps/going?and=query&tenant=acme-enterprise-staging",
  command: "/opt/enterprise/tools/node_modules/.bin/enterprise-knowledge-graph-mcp-server-launcher",
  args: ["--config=/etc/enterprise/knowledge-graph/mcp-server/configuration/production-eu-west.json"],
  envKey: "ENTERPRISE_KNOWLEDGE_GRAPH_API_KEY_FOR_THE_PRODUCTION_ENVIRONMENT",
  header: "X-Enterprise-Tenant-Identifier-For-The-Knowledge-Graph-Gateway",
  tool: "search_the_entire_enterprise_knowledge_graph_for_documents_matching_the_query_v2_beta",
  argument: "query_text_to_search_for_in_the_enterprise_knowledge_graph_documents",
  choice: "documents_of_every_department_and_every_region_including_the_archived_ones",
  resource: "quarterly_financial_report_for_the_enterprise_knowledge_graph_archive_2026_final_v3",
  uri: "file:///srv/data/enterprise/knowledge/graph/archive/quarterly/financial/reports/2026/final/v3/report.json",
  template: "repository_file_by_owner_repository_branch_and_path_inside_the_repository_tree",
  uriTemplate: "repo://{owner}/{repository_name_that_is_rather_long}/blob/{branch_or_commit_sha}/{path_to_the_file_inside_the_repository}",
  prompt: "summarize_the_enterprise_knowledge_graph_documents_matching_the_query_for_review",
  client: "ClaudeDesktopWithAClientNameThatNeverBreaksAndGoesOnAndOnAndOnForEverAndEverUntilTheLineIsFullAndMoreStill",
};
LONG.error = `Connection refused while connecting to ${LONG.url}: ECONNREFUSED_127.0.0.1:443_after_three_attempts_with_backoff`;
// A name without separators gives a slug without any place to break a line.
const LONG_SLUG = LONG.name.toLowerCase();
const OTHER_SLUG = slug(LONG.otherName);

const LONG_SERVERS = [
  { id: "s1", name: LONG.name, transport: "http", url: LONG.url, auth: "bearer", headerNames: [LONG.header], passthroughHeaders: [] },
  { id: "s2", name: LONG.otherName, transport: "stdio", command: LONG.command, args: LONG.args, envKeys: [LONG.envKey] },
];
const LONG_CATALOG = {
  tools: [
    {
      name: LONG.tool,
      description: `Finds documents. See ${LONG.url}`,
      tokens: 1200,
      inputSchema: {
        type: "object",
        properties: {
          [LONG.argument]: { type: "string", description: "What to look for" },
          limit: { type: "integer" },
          among: { type: "string", enum: [LONG.choice, "mine"] },
        },
        required: [LONG.argument],
      },
    },
  ],
  resources: [{ name: LONG.resource, uri: LONG.uri, mimeType: "application/vnd.enterprise.knowledge-graph.report+json", tokens: 90 }],
  templates: [{ name: LONG.template, uriTemplate: LONG.uriTemplate, tokens: 40 }],
  prompts: [{ name: LONG.prompt, description: "Summarises.", tokens: 60, arguments: [{ name: LONG.argument, required: true }] }],
  totalTokens: 1390,
  perKindTokens: { tools: 1200, resources: 90, templates: 40, prompts: 60 },
  warnings: [{ kind: "prompts", message: LONG.error }],
};
const LONG_RESULT = { content: [{ type: "text", text: `Found ${LONG.uri} at ${LONG.url}` }], structuredContent: { uri: LONG.uri }, isError: false };
const LONG_PROXY = {
  running: true,
  host: "127.0.0.1",
  port: 8787,
  config: { hostMode: "loopback", customHost: "", port: 8787, auth: "bearer" },
  endpoints: [
    { serverId: null, name: "All servers", slug: "all", path: "/mcp/", status: "connected", transportLabel: null },
    { serverId: "s1", name: LONG.name, slug: LONG_SLUG, path: `/mcp/${LONG_SLUG}/`, status: "connected", transportLabel: "http" },
    { serverId: "s2", name: LONG.otherName, slug: OTHER_SLUG, path: `/mcp/${OTHER_SLUG}/`, status: "error", transportLabel: "stdio" },
  ],
  tokenMasked: "mcp_kv_…abcd",
  clients: [LONG.client, "cursor"],
};
const LONG_FLOW = {
  id: 1,
  tsMs: Date.now() - 1000,
  serverId: "s1",
  serverName: LONG.name,
  slug: LONG_SLUG,
  client: LONG.client,
  method: `tools/call ${LONG.tool}`,
  status: 502,
  ms: 42,
  timing: [2, 38, 2],
  tokens: 180,
  direction: "in",
};
const LONG_FLAGS = [
  {
    serverId: "s1",
    kind: "tools",
    item: LONG.tool,
    note: `Fails: ${LONG.error}`,
    includes: { description: true, schema: true, input: false, response: false },
  },
];

const longAnswers = {
  servers_list: { ok: LONG_SERVERS },
  ui_prefs: { ok: { ...PREFS, reconnectOnLaunch: true } },
  flags_list: { ok: LONG_FLAGS },
  auto_restore_get: { ok: { autoConnectServers: ["s1", "s2"], autoStartProxy: false } },
  "plugin:updater|check": { ok: null },
  server_connect: { ok: null },
  server_catalog: { ok: LONG_CATALOG },
  inputs_list: { ok: [] },
  tool_call: { ok: LONG_RESULT },
  proxy_status: { ok: LONG_PROXY },
  proxy_flows: { ok: [LONG_FLOW] },
  proxy_flow_detail: {
    ok: {
      ...LONG_FLOW,
      reqJson: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: LONG.tool, arguments: { uri: LONG.uri } } }),
      resJson: JSON.stringify({ jsonrpc: "2.0", id: 1, error: { code: -32000, message: LONG.error } }),
    },
  },
};

/** Both servers up from the fake core (the second one failing with a long error), the first chosen. */
async function longServersUp(page) {
  await page.getByTestId("rail-server-s1").waitFor();
  await page.waitForFunction(() => window.__korvaneCalls.filter((c) => c.cmd === "server_catalog").length >= 2);
  await page.evaluate((error) => {
    window.__KORVANE__.__emit("server-status", { id: "s1", status: "connected", transport: "http" });
    window.__KORVANE__.__emit("server-health", { id: "s1", latencyMs: 12, lastSyncedMs: Date.now() - 5000 });
    window.__KORVANE__.__emit("server-status", { id: "s2", status: "error", detail: error });
  }, LONG.error);
  await page.getByTestId("rail-server-s1").click();
  await page.getByTestId(`item-${LONG.tool}`).waitFor();
}

async function openItem(page, kind, name) {
  await longServersUp(page);
  await page.getByRole("group", { name: "Kinds" }).getByRole("button", { name: new RegExp(kind) }).click();
  await page.getByTestId(`item-${name}`).click();
}

async function openProxy(page) {
  await longServersUp(page);
  await page.getByRole("button", { name: "Proxy", exact: true }).click();
  await page.getByTestId(`topology-server-${LONG_SLUG}`).click();
  await page.getByTestId("flow-row-1").click();
  await page.getByTestId("flow-detail").waitFor();
}

const REGIONS = ['[data-region="rail-explorer"]', '[data-region="inspector"]'];

// Each screen: how it is reached with the explorer open, and what is opened on it again after the
// explorer folds (a menu closes when the pointer presses elsewhere).
const LONG_SCREENS = [
  ["the servers list and the explorer of a failing server", (page) => longServersUp(page).then(() => page.getByTestId("rail-server-s2").click())],
  [
    "the inspector with a tool's form, its result and its flag",
    async (page) => {
      await openItem(page, "Tools", LONG.tool);
      await page.getByRole("textbox", { name: LONG.argument }).fill("notes");
      await page.getByRole("button", { name: /Run tool/ }).click();
      await page.getByTestId("result-card").waitFor();
      await page.getByTestId("flag-note").waitFor();
    },
  ],
  [
    "the inspector with a tool's schema",
    async (page) => {
      await openItem(page, "Tools", LONG.tool);
      await page.getByRole("button", { name: "Schema", exact: true }).click();
      await page.getByText(LONG.choice).first().waitFor();
    },
  ],
  ["the inspector of a resource", (page) => openItem(page, "Resources", LONG.resource)],
  ["the inspector of a resource template", (page) => openItem(page, "Templates", LONG.template)],
  ["the inspector of a prompt", (page) => openItem(page, "Prompts", LONG.prompt)],
  ["the inspector's server menu", (page) => openItem(page, "Tools", LONG.tool), (page) => page.getByTestId("crumb-server").click()],
  ["the inspector's item menu", (page) => openItem(page, "Tools", LONG.tool), (page) => page.getByTestId("crumb-item").click()],
  ["the proxy console with a flow open", openProxy],
  ["the proxy console's scope menu", openProxy, (page) => page.getByTestId("proxy-crumb-scope").click()],
  ["the proxy console's clear menu", openProxy, (page) => page.getByTestId("flow-clear-button").click()],
];

const longContentCases = LONG_SCREENS.map(([screen, reach, reopen]) => ({
  name: `${screen}: long names, addresses and errors stay inside the window`,
  answers: longAnswers,
  run: async (page) => {
    await reach(page);
    await reopen?.(page);
    const found = [];
    for (const [label, collapse] of [["explorer open", null], ["explorer collapsed, full width", "Collapse explorer"]]) {
      if (collapse) {
        await page.getByRole("button", { name: collapse }).click();
        await page.getByRole("group", { name: "Content width" }).getByRole("button", { name: "Full" }).click();
        await reopen?.(page);
      }
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        for (const region of REGIONS) {
          const spills = await page.evaluate(sidewaysSpill, region);
          found.push(...spills.map((spill) => `${width}×${height}, ${label}: ${spill}`));
        }
      }
    }
    assert.equal(found.length, 0, `${screen} spill sideways:\n${found.join("\n")}`);
  },
}));

export const layoutCases = [...topologyCases, ...longContentCases];
