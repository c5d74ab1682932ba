// Steps several window tests share: a stdio everything server added through the editor, an item
// of its catalog opened in the inspector, and the proxy started from its console.
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { freePort } from "./window_session.mjs";

const SOURCE_DIR = process.env.KORVANE_SOURCE_DIR;
export const EVERYTHING_SERVER = join(
  SOURCE_DIR,
  "tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js",
);
export const SDK_ROOT = join(SOURCE_DIR, "tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm");

/** The editor's "Arguments" text that starts the everything server over stdio, then `extra`. */
export function everythingArgs(extra = "") {
  return `${EVERYTHING_SERVER} stdio${extra === "" ? "" : ` ${extra}`}`;
}

/** Adds a stdio server through the editor; the window selects and connects it. Gives its record. */
export async function addStdioServer(page, { name, command = process.execPath, argsText }) {
  await page.clickButton("Connect a new server");
  await page.css("#srv-name");
  await page.fill("#srv-name", name);
  // The dialog's transport cards: the one whose title reads "stdio" (an open proxy console shows
  // "stdio" on buttons too).
  await page.clickXPath("the stdio transport card", "//*[@data-slot='dialog-content']//button[span[normalize-space(.)='stdio']]");
  await page.fill("#srv-cmd", command);
  await page.fill("#srv-args", argsText);
  await page.clickXPath("the dialog's add button", "//button[@type='submit' and normalize-space(.)='Add server']");
  await page.gone("#srv-name");
  const listed = await page.invoke("servers_list");
  const server = listed.ok?.find((entry) => entry.name === name);
  if (!server) throw new Error(`no server "${name}" after adding it: ${JSON.stringify(listed)}`);
  return server;
}

/** Waits until the explorer's status chip reads "connected" and the catalog is listed. */
export async function waitConnected(page) {
  await page.textWhere('[data-testid="status-chip"]', (text) => text.trim() === "connected", "the server to connect");
  await page.testId("context-exposed");
}

/** Opens a tool of the selected server in the inspector. */
export async function openTool(page, name) {
  await page.fill('[aria-label="Filter"]', name);
  await page.click(`[data-testid="item-${name}"]`);
  await page.textWhere("h1", (text) => text.trim() === name, `the inspector to show ${name}`);
}

/**
 * Opens the proxy console, gives the proxy a port of this test's own (so tests running side by
 * side never share the default one), starts it and reveals its token. Gives the port and token.
 */
export async function startProxy(page) {
  await page.click('[data-testid="proxy-rail-button"]');
  await page.testId("proxy-panel");
  const port = await freePort();
  await page.fill('[data-testid="proxy-port"]', String(port));
  await page.waitFor("the port to be saved", async () => (await page.invoke("proxy_status")).ok?.config?.port === port);
  await page.click('[data-testid="proxy-toggle"]');
  await page.textWhere('[data-testid="proxy-panel"]', (text) => text.includes("Proxy is running"), "the proxy to run");
  const listening = await page.textWhere('[data-testid="proxy-panel"]', (text) => text.includes(`:${port}`));
  await page.click('[data-testid="token-reveal"]');
  const token = await page.waitFor("the revealed token", async () => {
    const value = await (await page.testId("proxy-token-field")).property("value");
    return /^mcp_kv_[0-9a-f]{24}$/.test(value) ? value : null;
  });
  return { port, token, listening };
}

/** An SDK client of the proxy's aggregate endpoint, connected with the console's token. */
export async function connectProxyClient({ port, token }, name) {
  const { Client } = await import(pathToFileURL(join(SDK_ROOT, "client/index.js")).href);
  const { StreamableHTTPClientTransport } = await import(pathToFileURL(join(SDK_ROOT, "client/streamableHttp.js")).href);
  const client = new Client({ name, version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp/`), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
  return client;
}
