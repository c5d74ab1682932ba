// Objects reach the page with their members in the order the core wrote them (ascending names),
// whatever order the server declared them in: the tool form's fields, the catalog answer and
// the window events all read in that order, and errors still arrive as text. Twelve properties make a reordering near-certain
// to show.
import assert from "node:assert/strict";
import { join } from "node:path";
import { addStdioServer, openTool, SDK_ROOT, waitConnected } from "../user_flows.mjs";

const PEER = join(process.env.KORVANE_SOURCE_DIR, "tests/e2e/peers/wide_schema_server.mjs");
const DECLARED = ["zeta", "alpha", "mid", "kappa", "beta", "omega", "delta", "gamma", "lambda", "epsilon", "sigma", "theta"];
const ASCENDING = [...DECLARED].sort();

export default async function memberOrder(window, page) {
  await page.session.executeAsync(
    `const done = arguments[0];
     window.__statusKeys = [];
     window.__KORVANE__.listen("server-status", (payload) => window.__statusKeys.push(Object.keys(payload))).then(() => done(true));`,
  );
  const quoted = (text) => `'${text}'`;
  const server = await addStdioServer(page, {
    name: "Wide",
    argsText: [PEER, SDK_ROOT, ...DECLARED].map(quoted).join(" "),
  });
  await waitConnected(page);

  // Key lists are read inside the page: an object's own order is what is being checked, and an
  // array carries it out unchanged.
  const catalogKeys = await page.session.executeAsync(
    `const [id, done] = arguments;
     window.__KORVANE__.invoke("server_catalog", { id }).then(
       (catalog) => done(Object.keys(catalog.tools.find((tool) => tool.name === "wide").inputSchema.properties)),
       (error) => done(String(error)));`,
    [server.id],
  );
  assert.deepEqual(catalogKeys, ASCENDING, "the catalog answer's properties");

  await openTool(page, "wide");
  const fields = await page.waitFor("the form's twelve fields", async () => {
    const labels = await page.session.execute(
      `const names = new Set(arguments[0]);
       return [...document.querySelectorAll("[aria-label]")].map((element) => element.getAttribute("aria-label"))
         .filter((label) => names.has(label));`,
      [DECLARED],
    );
    return labels.length === DECLARED.length ? labels : null;
  });
  assert.deepEqual(fields, ASCENDING, "the form's fields");

  // A refused command still rejects with the core's text as it stands.
  assert.deepEqual(await page.invoke("no_such_command"), { err: "Command no_such_command not found" });

  const statusKeys = await page.session.execute("return window.__statusKeys;");
  assert.ok(statusKeys.length > 0, "no server-status event arrived");
  for (const keys of statusKeys) assert.deepEqual(keys, [...keys].sort(), "a server-status event's members");
}
