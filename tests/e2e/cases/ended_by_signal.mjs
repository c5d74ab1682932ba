// SIGTERM ends the program as the user's close does: the window's state is saved and the session
// of a streamable HTTP server is ended with its DELETE before the process goes, so the server
// does not keep it until its own idle time-out.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { freePort, running } from "../window_session.mjs";

const SOURCE_DIR = process.env.KORVANE_SOURCE_DIR;
const GUARDED_SERVER = join(SOURCE_DIR, "tests/integration/peers/guarded_http_server.mjs");

async function openSessions(port) {
  const response = await fetch(`http://127.0.0.1:${port}/_sessions`);
  return (await response.json()).open;
}

// The server ends the session while it answers the DELETE; a moment's grace covers the answer
// still on its way when the program has gone.
async function settledSessions(port, expected) {
  let open;
  for (let attempt = 0; attempt < 50; attempt += 1) {
    open = await openSessions(port);
    if (open === expected) break;
    await new Promise((resolve) => setTimeout(resolve, 40));
  }
  return open;
}

export default async function endedBySignal(window, page) {
  const port = await freePort();
  const server = spawn(process.execPath, [GUARDED_SERVER], {
    env: { ...process.env, PORT: String(port), EXPECTED_TOKEN: "tok-1", EXPECTED_KEY: "key-1" },
    stdio: "ignore",
  });
  try {
    await window.waitFor("the guarded server to listen", async () => (await openSessions(port)) === 0);
    const added = await page.invoke("server_add", {
      name: "Guarded",
      transport: { transport: "http", url: `http://127.0.0.1:${port}/mcp`, auth: "bearer", headerNames: ["X-Api-Key"] },
      secrets: { bearerToken: "tok-1", headers: { "X-Api-Key": "key-1" } },
    });
    assert.ok(added.ok?.id, JSON.stringify(added));
    const connected = await page.invoke("server_connect", { id: added.ok.id });
    assert.deepEqual(connected, { ok: null });
    assert.equal(await openSessions(port), 1);
    const stateFile = join(window.dataFolder, ".window-state.json");
    assert.equal(existsSync(stateFile), false, "the window state was written before the signal");

    const pid = window.programPid();
    process.kill(pid, "SIGTERM");
    await window.waitFor("the program to end", () => !running(pid));
    window.forgetSession();

    assert.equal(await settledSessions(port, 0), 0, "the session outlived the program");
    assert.ok(existsSync(stateFile), "no window state after the signal");
    const states = Object.values(JSON.parse(readFileSync(stateFile, "utf8")));
    assert.equal(states.length, 1, JSON.stringify(states));
    assert.ok(states[0].width > 0 && states[0].height > 0, JSON.stringify(states));
  } finally {
    server.kill("SIGKILL");
  }
}
