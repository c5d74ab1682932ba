// The result viewer in headless Chromium with large answers: the time from a keystroke in the find
// box until the page has drawn the next frame (1 MB of JSON, best and median of several keystrokes)
// and the time to draw a 40,000-row CSV answer as a table. Prints figures; asserts nothing.
//
//   node bench/ui_find_bench.mjs [--dist ui/dist]    (without --dist the page is built first)
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "../ui");
const fromUi = (path) => import(pathToFileURL(join(ui, path)).href);
const { chromium } = await fromUi("node_modules/playwright-core/index.mjs");
const { serveFolder } = await fromUi("tests/browser/static_server.mjs");
const { installFakeKorvane } = await fromUi("tests/browser/fake_korvane.mjs");

const distFlag = process.argv.indexOf("--dist");
let dist = distFlag > 0 ? resolve(process.argv[distFlag + 1]) : undefined;
const scratch = await mkdtemp(join(tmpdir(), "korvane-find-bench-"));
if (!dist) {
  dist = join(scratch, "dist");
  const { build } = await fromUi("node_modules/vite/dist/node/index.js");
  await build({ root: ui, logLevel: "warn", build: { outDir: dist, emptyOutDir: true } });
}

/** About `bytes` of indented JSON: records of words and numbers, the same every run. */
function bigJson(bytes) {
  const words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "kappa"];
  const records = (count) =>
    Array.from({ length: count }, (_, i) => ({
      id: i,
      name: `${words[i % 8]}-${i}`,
      tags: [words[(i * 3) % 8], words[(i * 5) % 8]],
      score: (i * 37) % 1000,
    }));
  const sample = JSON.stringify({ records: records(1000) }, null, 2).length;
  return JSON.stringify({ records: records(Math.round((1000 * bytes) / sample)) }, null, 2);
}

function bigCsv(rows) {
  const lines = ["id,name,city,amount"];
  for (let i = 0; i < rows; i++) lines.push(`${i},name ${i},city ${i % 97},${(i * 13) % 10000}`);
  return lines.join("\n");
}

const PREFS = {
  contextBudgetTokens: 200000, railCollapsed: false, explorerCollapsed: false, fitWidth: true, theme: "light",
  textScale: 100, lineSpacing: "normal", autoUpdate: false, reconnectOnLaunch: false, crashReports: true, analytics: false,
};

function answersFor(text) {
  return {
    servers_list: { ok: [{ id: "s1", name: "bench", transport: "stdio", command: "x", args: [], envKeys: [] }] },
    ui_prefs: { ok: PREFS },
    flags_list: { ok: [] },
    auto_restore_get: { ok: { autoConnectServers: [], autoStartProxy: false } },
    "plugin:updater|check": { ok: null },
    inputs_list: { ok: [] },
    server_catalog: {
      ok: {
        tools: [{ name: "dump", tokens: 1, inputSchema: { type: "object", properties: {} } }],
        resources: [], templates: [], prompts: [], totalTokens: 1,
        perKindTokens: { tools: 1, resources: 0, templates: 0, prompts: 0 },
      },
    },
    tool_call: { ok: { content: [{ type: "text", text }] } },
  };
}

const nextFrame = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));

async function openResult(browser, origin, text) {
  const page = await browser.newPage();
  await page.addInitScript(installFakeKorvane, answersFor(text));
  await page.goto(origin + "/");
  await page.getByTestId("rail-server-s1").click();
  await page.getByTestId("item-dump").click();
  const started = performance.now();
  await page.getByRole("button", { name: "▶ Run tool" }).click();
  await page.getByTestId("result-card").waitFor({ timeout: 600_000 });
  await nextFrame(page);
  return { page, drawMs: performance.now() - started };
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

const server = await serveFolder(dist);
const profile = join(scratch, "profile");
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.KORVANE_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"],
});
try {
  const json = bigJson(1_000_000);
  const { page, drawMs } = await openResult(browser, server.origin, json);
  console.log(`JSON result: ${(json.length / 1e6).toFixed(2)} MB drawn in ${drawMs.toFixed(0)} ms`);
  const find = page.getByPlaceholder("Find in result…");
  await find.click();
  const times = [];
  for (const key of "alpha-1") {
    const started = performance.now();
    await page.keyboard.type(key);
    await nextFrame(page);
    times.push(performance.now() - started);
  }
  console.log(`find in 1 MB JSON: ${times.map((t) => t.toFixed(0)).join(", ")} ms per keystroke (median ${median(times).toFixed(0)})`);
  await page.close();

  const csv = bigCsv(40_000);
  const table = await openResult(browser, server.origin, csv);
  console.log(`CSV result: 40,000 rows (${(csv.length / 1e6).toFixed(2)} MB) drawn in ${table.drawMs.toFixed(0)} ms`);
  const tableFind = table.page.getByPlaceholder("Find in result…");
  await tableFind.click();
  const tableTimes = [];
  for (const key of "city 9") {
    const started = performance.now();
    await table.page.keyboard.type(key);
    await nextFrame(table.page);
    tableTimes.push(performance.now() - started);
  }
  console.log(`find in the 40,000-row table: ${tableTimes.map((t) => t.toFixed(0)).join(", ")} ms per keystroke (median ${median(tableTimes).toFixed(0)})`);
  await table.page.close();
} finally {
  await browser.close();
  await server.close();
  await rm(scratch, { recursive: true, force: true });
}
