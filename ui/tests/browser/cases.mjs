// One entry per browser test: the fake core's answers and what the page must show.
import assert from "node:assert/strict";

// The preferences the fake core answers with, shared by every browser case.
export const PREFS = {
  contextBudgetTokens: 200000,
  railCollapsed: false,
  explorerCollapsed: false,
  fitWidth: true,
  theme: "light",
  textScale: 100,
  lineSpacing: "normal",
  autoUpdate: false,
  reconnectOnLaunch: false,
  crashReports: true,
  analytics: false,
};

/** What a fresh core answers at start-up, with the given answers laid over it. */
function core(overrides = {}) {
  return {
    servers_list: { ok: [] },
    ui_prefs: { ok: PREFS },
    flags_list: { ok: [] },
    auto_restore_get: { ok: { autoConnectServers: [], autoStartProxy: false } },
    "plugin:updater|check": { ok: null },
    ...overrides,
  };
}

const calls = (page) => page.evaluate(() => window.__korvaneCalls.map((call) => call.cmd));
const rgb = (page, selector, property) =>
  page.evaluate(([s, p]) => getComputedStyle(document.querySelector(s))[p], [selector, property]);

export const cases = [
  {
    name: "the top bar shows the product, the context gauge and the settings button",
    answers: core(),
    run: async (page) => {
      await page.getByText("MCP Korvane", { exact: true }).waitFor();
      const page_ = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        charset: document.characterSet,
        rootIsBody: document.body.id === "root",
        viewport: document.querySelector('meta[name="viewport"]')?.getAttribute("content"),
        icon: document.querySelector('link[rel="icon"]')?.getAttribute("type"),
      }));
      assert.deepEqual(page_, {
        lang: "en",
        charset: "UTF-8",
        rootIsBody: true,
        viewport: "width=device-width, initial-scale=1.0",
        icon: "image/svg+xml",
      });
      assert.equal(await page.getByTestId("brand-tile").count(), 1);
      const gauge = await page.getByTestId("context-gauge").innerText();
      assert.match(gauge, /Context/i);
      assert.match(gauge, /\/ 200K/);
      await page.getByRole("button", { name: "Settings" }).waitFor();
      await page.getByRole("button", { name: "Export brief" }).waitFor();
      assert.deepEqual((await calls(page)).slice(0, 3).sort(), ["flags_list", "servers_list", "ui_prefs"]);
      // The body is the window background and does not scroll; fonts come from the page's assets.
      assert.equal(await rgb(page, "body", "backgroundColor"), "rgb(247, 248, 249)");
      assert.equal(await rgb(page, "body", "overflow"), "hidden");
      assert.match(await rgb(page, "body", "fontFamily"), /Geist Variable/);
      if (process.env.KORVANE_SCREENSHOT) await page.screenshot({ path: process.env.KORVANE_SCREENSHOT });
    },
  },
  {
    name: "a dark theme preference puts the dark palette on the page",
    answers: core({ ui_prefs: { ok: { ...PREFS, theme: "dark" } } }),
    run: async (page) => {
      await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
      assert.equal(await rgb(page, "body", "backgroundColor"), "rgb(20, 23, 28)");
      assert.equal(await rgb(page, "body", "color"), "rgb(230, 232, 236)");
    },
  },
  {
    name: "in the dark theme the selected rail tile and the proxy button keep a dark fill under light marks",
    answers: core({
      ui_prefs: { ok: { ...PREFS, theme: "dark" } },
      servers_list: { ok: [{ id: "s1", name: "Files", transport: "stdio", command: "x", args: [], envKeys: [] }] },
      server_connect: { err: "not here" },
    }),
    run: async (page) => {
      await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
      await page.getByTestId("rail-server-s1").click();
      await page.waitForFunction(() => document.querySelector('[data-testid="rail-server-s1"]')?.getAttribute("aria-current") === "true");
      const lightness = (colour) => {
        const [r, g, b] = colour.match(/\d+(\.\d+)?/g).map(Number);
        return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
      };
      const tile = '[data-testid="rail-server-s1"]';
      const proxyTile = 'button[aria-label="Proxy"] > span';
      assert.ok(lightness(await rgb(page, tile, "backgroundColor")) < 0.2, "selected tile fill");
      assert.ok(lightness(await rgb(page, tile, "color")) > 0.7, "selected tile letters");
      assert.ok(lightness(await rgb(page, proxyTile, "backgroundColor")) < 0.2, "proxy button fill");
    },
  },
  {
    name: "an update found at start is offered in the banner until dismissed",
    answers: core({
      ui_prefs: { ok: { ...PREFS, autoUpdate: true } },
      "plugin:updater|check": { ok: { version: "1.2.3", currentVersion: "1.0.2", date: null, body: "" } },
    }),
    run: async (page) => {
      const banner = page.getByRole("status");
      await banner.getByText("MCP Korvane v1.2.3 is available").waitFor();
      await page.getByRole("button", { name: "Dismiss update notification" }).click();
      await banner.waitFor({ state: "detached" });
    },
  },
  {
    name: "a server-status event pushed by the shell reaches the store without page errors",
    answers: core(),
    run: async (page) => {
      await page.getByTestId("context-gauge").waitFor();
      await page.waitForFunction(() => window.__korvaneCalls.some((c) => c.cmd === "ui_prefs"));
      await page.evaluate(() =>
        window.__KORVANE__.__emit("server-status", { id: "s1", status: "error", detail: "boom" }),
      );
      await page.evaluate(() => window.__KORVANE__.__emit("proxy-status", { running: true, host: "127.0.0.1", port: 1 }));
      await page.waitForFunction(() => window.__korvaneCalls.some((c) => c.cmd === "proxy_status"));
    },
  },
  {
    name: "the page draws its own tooltip, which goes when the pointer leaves or a dialog opens",
    answers: core(),
    run: async (page) => {
      const exportButton = page.getByRole("button", { name: "Export brief" });
      await exportButton.hover();
      const tooltip = page.getByRole("tooltip");
      await tooltip.getByText("Export brief").waitFor();
      assert.equal(await exportButton.getAttribute("title"), null, "no native tooltip while ours shows");
      await page.mouse.move(5, 400);
      await tooltip.waitFor({ state: "detached" });
      assert.equal(await exportButton.getAttribute("title"), "Export brief");
      await exportButton.hover();
      await tooltip.waitFor();
      await exportButton.click();
      await page.getByRole("dialog").waitFor();
      assert.equal(await tooltip.count(), 0);
    },
  },
];
