// A long run reports its progress in the inspector; Cancel ends it and the window says so.
import assert from "node:assert/strict";
import { addStdioServer, everythingArgs, openTool, waitConnected } from "../user_flows.mjs";

const TOOL = "trigger-long-running-operation";

export default async function progressCancel(window, page) {
  await addStdioServer(page, { name: "Everything", argsText: everythingArgs() });
  await waitConnected(page);
  await openTool(page, TOOL);
  // Far longer than the test waits: only the cancel can end it.
  await page.fill('[aria-label="duration"]', "600");
  await page.fill('[aria-label="steps"]', "600");
  await page.clickButton("▶ Run tool");

  // Measured progress: the bar's width is the share done, so it is neither empty nor full.
  const width = await page.waitFor("progress from the server", async () => {
    const bars = await page.session.findAll("css selector", '[data-testid="run-progress-bar"]');
    if (bars.length === 0) return null;
    const style = await page.session.execute("return arguments[0].style.width;", [bars[0]]);
    const share = Number.parseFloat(style);
    return share > 0 && share < 100 ? share : null;
  });
  assert.ok(width > 0 && width < 100, `progress bar at ${width}%`);
  await page.button("Running…");

  await page.clickButton("Cancel");
  const error = await page.textWhere('[data-testid="run-error"]', (text) => text.trim() !== "", "the run to end");
  assert.equal(error.trim(), "Run cancelled.");
  // The run is over: the run button is back, the progress bar gone, and the server serves the next call.
  await page.button("▶ Run tool");
  await page.gone('[data-testid="run-progress-bar"]');
  await openTool(page, "echo");
  await page.fill('[aria-label="message"]', "after the cancel");
  await page.clickButton("▶ Run tool");
  await page.textWhere('[data-testid="result-card"]', (text) => text.includes("Echo: after the cancel"), "the next call's result");
}
