// A second start of the program on the data folder of the running window does not open a window
// of its own: it asks the running one to come to the front and leaves at once, with nothing
// written to the folder. The running window goes on with its data as it was.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

const PROGRAM = process.env.KORVANE_PROGRAM;

// Starts the program as a user would a second time, and waits for it to end; one that stays (a
// second window) is ended when the case gives up on it.
async function runToEnd(window, env) {
  const child = spawn(PROGRAM, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  let ended = null;
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  child.once("error", (error) => (ended = { error: String(error) }));
  // "close": it has ended and the last of its output is in.
  child.once("close", (code, signal) => (ended = { code, signal }));
  try {
    await window.waitFor("the second start to end", () => ended);
  } finally {
    if (!ended) child.kill("SIGKILL");
  }
  return { ...ended, output };
}

// The files directly in the data folder with their bytes and times of writing (the logs, which the
// running window writes as it goes, are a folder of their own).
function marks(folder) {
  const found = {};
  for (const name of readdirSync(folder)) {
    const file = join(folder, name);
    const info = statSync(file);
    if (info.isFile()) found[name] = { bytes: readFileSync(file).toString("base64"), mtimeMs: info.mtimeMs };
  }
  return found;
}

function logged(folder) {
  const logs = join(folder, "logs");
  return readdirSync(logs)
    .map((name) => readFileSync(join(logs, name), "utf8"))
    .join("");
}

export default async function secondStart(window, page) {
  const added = await page.invoke("server_add", {
    name: "Kept",
    transport: { transport: "stdio", command: "/nonexistent/kept", args: [], envKeys: [] },
    secrets: { env: {} },
  });
  assert.ok(added.ok, JSON.stringify(added));
  const before = marks(window.dataFolder);
  assert.ok(before["app_state.json"], "no state file to compare");

  const second = await runToEnd(window, window.env);
  assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, second.output);
  assert.equal(second.output, "");

  await window.waitFor("the running window to hear the request", () =>
    logged(window.dataFolder).includes("another start asked to bring the window to the front"),
  );
  assert.deepEqual(marks(window.dataFolder), before, "the second start wrote into the data folder");
  const listed = await page.invoke("servers_list");
  assert.deepEqual(listed.ok?.map((server) => server.name), ["Kept"]);
}
