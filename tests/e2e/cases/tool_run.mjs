// A stdio server added through the editor connects; its echo tool's form is filled and run, and
// the result card shows the server's answer.
import assert from "node:assert/strict";
import { addStdioServer, everythingArgs, openTool, waitConnected } from "../user_flows.mjs";

export default async function toolRun(window, page) {
  // Started by the driver with its flag, the window is under automation.
  assert.equal(await page.session.execute("return navigator.webdriver;"), true);
  const server = await addStdioServer(page, { name: "Everything", argsText: everythingArgs() });
  assert.equal(server.transport, "stdio");
  assert.equal(server.command, process.execPath);
  await waitConnected(page);

  await openTool(page, "echo");
  await page.fill('[aria-label="message"]', "hello from the window");
  await page.clickButton("▶ Run tool");
  const result = await page.textWhere('[data-testid="result-card"]', (text) => text.includes("Echo:"), "the result card");
  assert.match(result, /Echo: hello from the window/);
  assert.equal((await page.session.findAll("css selector", '[data-testid="run-error"]')).length, 0);
}
