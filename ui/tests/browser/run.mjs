// Browser tests: the built page (dist/) in headless Chromium with a fake shell bridge.
// Usage: node tests/browser/run.mjs [--build OUTDIR]
//   without --build it tests dist/ as `npm run build` left it; with --build it first builds the page
//   into OUTDIR (so a test run never races another build over dist/).
import { mkdtemp, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serveFolder } from "./static_server.mjs";
import { installFakeKorvane } from "./fake_korvane.mjs";
import { cases } from "./cases.mjs";
import { contrastCases } from "./contrast_cases.mjs";
import { layoutCases } from "./layout_cases.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const buildFlag = process.argv.indexOf("--build");
const dist = buildFlag > 0 ? resolve(process.argv[buildFlag + 1]) : resolve(here, "../../dist");
if (buildFlag > 0) {
  const { build } = await import("vite");
  await build({
    root: resolve(here, "../.."),
    logLevel: "warn",
    build: { outDir: dist, emptyOutDir: true },
  });
}
const CHROMIUM = process.env.KORVANE_CHROMIUM ?? "/usr/bin/chromium";

await stat(join(dist, "index.html")).catch(() => {
  console.error(`no built page in ${dist}: run "npm run build" first`);
  process.exit(2);
});

const profile = await mkdtemp(join(tmpdir(), "korvane-chromium-"));
const server = await serveFolder(dist);
// A fresh profile folder per run, so no state of an earlier run or of the user is seen.
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: true,
  args: [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
});

let passed = 0;
let failed = 0;
try {
  for (const testCase of [...cases, ...contrastCases, ...layoutCases]) {
    const page = await browser.newPage();
    // Nothing leaves loopback: every request to another origin is refused.
    await page.route(/.*/, (route) =>
      route.request().url().startsWith(server.origin) ? route.continue() : route.abort(),
    );
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.addInitScript(installFakeKorvane, testCase.answers ?? {});
    try {
      await page.goto(server.origin + "/");
      await testCase.run(page, { origin: server.origin, pageErrors });
      if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join("; ")}`);
      passed += 1;
      console.log(`ok - ${testCase.name}`);
    } catch (error) {
      failed += 1;
      console.log(`not ok - ${testCase.name}\n  ${String(error?.stack ?? error).replace(/\n/g, "\n  ")}`);
    } finally {
      await page.close();
    }
  }
} finally {
  await browser.close();
  await server.close();
  await rm(profile, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
