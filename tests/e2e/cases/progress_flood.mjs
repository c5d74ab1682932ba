// A server that floods its run with progress notifications, once as fast as the pipe takes them
// and once at a steady rate: the window shows the run's last progress, and its commands keep
// answering meanwhile. Prints, for each flood, how long after the server sent the last progress
// the window showed it, how long after the server answered the result showed, the round trips of
// a trivial command made through the page's bridge during the flood, and the web process's memory
// and the processor time of the program and the web process. Nothing here judges those figures.
// KORVANE_FLOOD_COUNT (100000) and KORVANE_FLOOD_RATE (10000 a second) size the floods.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { addStdioServer, openTool, SDK_ROOT, waitConnected } from "../user_flows.mjs";

const PEER = join(process.env.KORVANE_SOURCE_DIR, "tests/e2e/peers/progress_flood_server.mjs");
const COUNT = Number(process.env.KORVANE_FLOOD_COUNT ?? 100000);
const RATE = Number(process.env.KORVANE_FLOOD_RATE ?? 10000);
const CLOCK_TICKS_PER_S = 100;

// The program the driver started and its web process, found among the driver's descendants.
function processesUnder(root) {
  const children = new Map();
  const names = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      names.set(Number(entry), stat.slice(stat.indexOf("(") + 1, close));
      const parent = Number(stat.slice(close + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const found = {};
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      const name = names.get(child);
      if (name === "mcp-korvane") found.program = child;
      if (name?.startsWith("WebKitWebProc")) found.web = child;
      walk(child);
    }
  };
  walk(root);
  return found;
}

function usage(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const cpuS = (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS_PER_S;
  const rssKb = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
  return { cpuS, rssMb: rssKb / 1024 };
}

// Watches the page for the run's last progress and its result, and asks the core for app_info
// one call after another (a short pause between them) until told to stop.
const PROBE = `
  const [finalText, done] = arguments;
  const probe = { samples: [], shownAt: null, resultAt: null, stop: false, stopped: false };
  window.__flood = probe;
  // The result card keeps the previous run's answer until the next one replaces it.
  const card = () => document.querySelector('[data-testid="result-card"]');
  const previous = card()?.textContent ?? null;
  const look = () => {
    if (probe.shownAt === null) {
      const bar = document.querySelector('[data-testid="run-progress-bar"]');
      if ((bar?.parentElement?.parentElement?.textContent ?? "").includes(finalText)) probe.shownAt = Date.now();
    }
    if (probe.resultAt === null && card() && card().textContent !== previous) probe.resultAt = Date.now();
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
  (async () => {
    while (!probe.stop) {
      const at = Date.now();
      const started = performance.now();
      await window.__KORVANE__.invoke("app_info");
      probe.samples.push([at, performance.now() - started]);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    probe.stopped = true;
  })();
  done(true);`;

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;

async function floodOnce(window, page, server, perSecond) {
  const finalText = `step ${COUNT} of ${COUNT} at ${perSecond}/s`;
  await page.fill('[aria-label="count"]', String(COUNT));
  await page.fill('[aria-label="perSecond"]', String(perSecond));
  await page.session.executeAsync(PROBE, [finalText]);
  const { program, web } = processesUnder(window.driver.pid);
  const before = { program: usage(program), web: usage(web) };
  const runAt = Date.now();
  await page.clickButton("▶ Run tool");

  const shownAt = await page.waitFor("the run's last progress", () => page.session.execute("return window.__flood.shownAt;"));
  const released = await page.invoke("tool_call", { id: server.id, tool: "release", argsJson: "{}", runToken: randomUUID() });
  assert.ok(released.ok, `release: ${JSON.stringify(released)}`);
  const { lastSentMs } = JSON.parse(released.ok.content[0].text);
  const resultAt = await page.waitFor("the run's result", () => page.session.execute("return window.__flood.resultAt;"));
  const result = await page.session.execute(`return document.querySelector('[data-testid="result-card"]').textContent;`);
  const answeredAt = Number(/answered at (\d+)/.exec(result)?.[1]);
  assert.ok(answeredAt > 0, `the result card reads: ${result}`);
  await page.session.execute("window.__flood.stop = true;");
  const samples = await page.waitFor("the command loop to stop", () =>
    page.session.execute("return window.__flood.stopped && window.__flood.samples;"),
  );
  const after = { program: usage(program), web: usage(web) };

  const during = samples.filter(([at]) => at >= runAt && at <= shownAt).map(([, ms]) => ms);
  const sorted = [...during].sort((a, b) => a - b);
  const label = perSecond > 0 ? `${COUNT} progress notifications at ${perSecond}/s` : `${COUNT} progress notifications at once`;
  console.log(
    [
      `${label}:`,
      `  last progress shown ${seconds(shownAt - lastSentMs)} after the server sent it`,
      `  result shown ${seconds(resultAt - answeredAt)} after the server answered`,
      sorted.length > 0
        ? `  app_info round trip during the flood: p50 ${quantile(sorted, 0.5).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms over ${sorted.length} calls`
        : "  app_info round trip during the flood: no call ended in it",
      `  web process ${before.web.rssMb.toFixed(0)} MB before, ${after.web.rssMb.toFixed(0)} MB after`,
      `  processor time: program ${(after.program.cpuS - before.program.cpuS).toFixed(2)} s, web process ${(after.web.cpuS - before.web.cpuS).toFixed(2)} s`,
    ].join("\n"),
  );
  await page.gone('[data-testid="run-progress-bar"]');
}

export default async function progressFlood(window, page) {
  const server = await addStdioServer(page, { name: "Flood", argsText: [PEER, SDK_ROOT].map((t) => `'${t}'`).join(" ") });
  await waitConnected(page);
  await openTool(page, "flood");
  await floodOnce(window, page, server, 0);
  await floodOnce(window, page, server, RATE);
}
