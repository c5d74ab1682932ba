// The core's harness program as a child: one JSON request line in, one answer line out, over a
// private data folder so no state of the user is read or written.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

export function harnessPath(): string {
  const path = process.env.KORVANE_HARNESS ?? resolve(dirname(fileURLToPath(import.meta.url)), "../../../build/bin/korvane-harness");
  if (!existsSync(path)) throw new Error(`no harness at ${path}: build the core or set KORVANE_HARNESS`);
  return path;
}

export interface Harness {
  call(cmd: string, args: Record<string, unknown>): Promise<{ ok?: unknown; err?: string }>;
  close(): Promise<void>;
}

export function startHarness(): Harness {
  const dataHome = mkdtempSync(join(tmpdir(), "korvane-ui-core-"));
  const env: NodeJS.ProcessEnv = { ...process.env, XDG_DATA_HOME: dataHome };
  delete env.DBUS_SESSION_BUS_ADDRESS; // the key file is used, never the user's keyring
  const child: ChildProcessWithoutNullStreams = spawn(harnessPath(), [], { env, stdio: "pipe" });
  const waiting = new Map<number, (answer: { ok?: unknown; err?: string }) => void>();
  let nextId = 1;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const message = JSON.parse(line) as { id?: number; ok?: unknown; err?: string };
    if (typeof message.id !== "number") return; // an event
    waiting.get(message.id)?.(message);
    waiting.delete(message.id);
  });
  const exited = new Promise<void>((done) => child.on("exit", () => done()));
  return {
    call(cmd, args) {
      const id = nextId++;
      return new Promise((done) => {
        waiting.set(id, done);
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      });
    },
    async close() {
      child.stdin.end();
      await exited;
      rmSync(dataHome, { recursive: true, force: true });
    },
  };
}
