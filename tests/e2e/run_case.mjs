// Runs one window test: node run_case.mjs <name>, the name of a module in cases/ whose default
// export takes the window and its page. Exit code 0 passed, 1 failed, 77 skipped (no driver here).
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Page } from "./page.mjs";
import { DRIVER, KorvaneWindow } from "./window_session.mjs";

const SKIPPED = 77;
const name = process.argv[2];
// Ends the waits in time to report what was awaited and to clean up before CTest's own limit.
const deadlineSeconds = Number(process.env.KORVANE_E2E_DEADLINE_S ?? 200);

if (!existsSync(DRIVER)) {
  console.log(`skipped: ${DRIVER} is not installed (tools/install-deps.sh installs webkit2gtk-driver)`);
  process.exit(SKIPPED);
}
if (!process.env.KORVANE_PROGRAM || !process.env.KORVANE_SOURCE_DIR) {
  console.error("KORVANE_PROGRAM and KORVANE_SOURCE_DIR must be set (CTest sets them)");
  process.exit(2);
}

const here = dirname(fileURLToPath(import.meta.url));
const { default: testCase } = await import(pathToFileURL(join(here, "cases", `${name}.mjs`)).href);

let window;
let failed = false;
const deadline = setTimeout(() => {
  if (!window) process.exit(1);
  window.abandoned = true;
  // A command that never answers still must not outlive the test with its display and driver.
  setTimeout(() => {
    console.log(`not ok - ${name}: stuck past the deadline\n${window.log.join("")}`);
    window.kill();
    process.exit(1);
  }, 30_000).unref();
}, deadlineSeconds * 1000);
try {
  window = await KorvaneWindow.prepare();
  await window.open();
  await testCase(window, new Page(window));
  console.log(`ok - ${name}`);
} catch (error) {
  failed = true;
  console.log(`not ok - ${name}\n  ${String(error?.stack ?? error).replace(/\n/g, "\n  ")}`);
  if (window?.session) {
    const shown = await window.session.execute("return document.body.innerText;").catch((e) => `unreadable: ${e}`);
    console.log(`--- what the window showed ---\n${String(shown).slice(0, 6000)}`);
  }
  if (window) console.log(`--- driver and display output ---\n${window.log.join("")}`);
} finally {
  clearTimeout(deadline);
  if (window) await window.dispose();
}
process.exit(failed ? 1 : 0);
