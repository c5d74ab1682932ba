// Steps several window tests share: a stdio everything server added through the editor, and an
// item of its catalog opened in the inspector.
import { join } from "node:path";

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
  // The transport cards: the one whose title reads "stdio".
  await page.clickXPath("the stdio transport card", "//button[span[normalize-space(.)='stdio']]");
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
