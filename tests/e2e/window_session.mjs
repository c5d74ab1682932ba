// The real program in its real window, driven through WebKitWebDriver: a virtual X server of its
// own, a private data folder and home, and one driver whose sessions start the program.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync, realpathSync, rmSync } from "node:fs";
import { mkdtemp, mkdir, rm } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { waitForDriver, WebDriverSession } from "./webdriver_client.mjs";

export const DRIVER = process.env.KORVANE_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";
const PROGRAM = process.env.KORVANE_PROGRAM;

/** A port free on loopback right now. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function exited(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

/** The fields of /proc/<pid>/stat after the command's name (in parentheses, it may hold spaces). */
function statFields(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
}

/** Whether a process still runs: one that has ended but is not yet reaped has ended. */
export function running(pid) {
  try {
    return statFields(pid)[0] !== "Z";
  } catch {
    return false;
  }
}

function stop(child) {
  if (!child || exited(child)) return Promise.resolve();
  return new Promise((resolve) => {
    child.once("exit", resolve);
    child.kill("SIGTERM");
  });
}

/** Xvfb on the first free display; it writes the display's number once it accepts clients. */
function startDisplay(log) {
  const child = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.stderr.on("data", (chunk) => log.push(`[Xvfb] ${chunk}`));
  return new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve({ child, display: `:${text.trim()}` });
    });
    child.once("exit", (code) => reject(new Error(`Xvfb ended (${code}) before it opened a display: ${log.join("")}`)));
  });
}

export class KorvaneWindow {
  constructor() {
    this.log = [];
    this.session = null;
  }

  /** Sets up the display, the folders and the driver; `open()` then starts the program. */
  static async prepare() {
    const window = new KorvaneWindow();
    window.folder = await mkdtemp(join(tmpdir(), "korvane-e2e-"));
    for (const sub of ["data", "home", "runtime"]) await mkdir(join(window.folder, sub), { mode: 0o700 });
    const { child, display } = await startDisplay(window.log);
    window.xvfb = child;
    window.env = {
      PATH: process.env.PATH,
      DISPLAY: display,
      XDG_DATA_HOME: join(window.folder, "data"),
      HOME: join(window.folder, "home"),
      XDG_RUNTIME_DIR: join(window.folder, "runtime"),
      // No session bus: the master key takes its file fallback in the data folder.
      DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent",
      // Software rendering: the virtual display has no GPU.
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      LIBGL_ALWAYS_SOFTWARE: "1",
      GTK_A11Y: "none",
      NO_AT_BRIDGE: "1",
    };
    await window.#startDriver();
    return window;
  }

  get dataFolder() {
    return join(this.env.XDG_DATA_HOME, "com.rovuverazo.app");
  }

  async #startDriver() {
    // A port taken between the probe and the driver's own bind is tried again with another.
    for (let attempt = 0; attempt < 5; attempt += 1) {
      const port = await freePort();
      const driver = spawn(DRIVER, [`--port=${port}`], { env: this.env, stdio: ["ignore", "pipe", "pipe"] });
      const note = (chunk) => this.log.push(`[driver] ${chunk}`);
      driver.stdout.on("data", note);
      driver.stderr.on("data", note);
      const base = `http://127.0.0.1:${port}`;
      try {
        await Promise.race([
          waitForDriver(base),
          new Promise((_, reject) => driver.once("exit", () => reject(new Error("the driver ended")))),
        ]);
        this.driver = driver;
        this.base = base;
        return;
      } catch {
        await stop(driver);
      }
    }
    throw new Error(`WebKitWebDriver did not start: ${this.log.join("")}`);
  }

  /** Starts the program under automation and waits until its page is up. */
  async open() {
    this.session = await WebDriverSession.create(this.base, {
      "webkitgtk:browserOptions": { binary: PROGRAM, args: ["--automation"] },
    });
    await this.waitFor("the page's top bar", () =>
      this.session.execute(
        "return document.readyState === 'complete' && !!window.__KORVANE__ && !!document.querySelector('[data-testid=context-gauge]');",
      ),
    );
    return this.session;
  }

  /** Ends the session, which closes the window and ends the program. */
  async close() {
    if (!this.session) return;
    const session = this.session;
    this.session = null;
    await session.delete();
  }

  /** The pid of the program the session started: the driver's child that runs it. */
  programPid() {
    const program = realpathSync(PROGRAM);
    const found = readdirSync("/proc")
      .filter((name) => /^\d+$/.test(name))
      .filter((pid) => {
        try {
          const [state, parent] = statFields(pid);
          return Number(parent) === this.driver.pid && state !== "Z" && realpathSync(`/proc/${pid}/exe`) === program;
        } catch {
          // gone meanwhile, or not ours to read
          return false;
        }
      });
    if (found.length !== 1) throw new Error(`${found.length} programs run under the driver, not 1`);
    return Number(found[0]);
  }

  /** The program ended by itself, taking its session along: nothing is left for `close()` to end. */
  forgetSession() {
    this.session = null;
  }

  /** The last resort when the driver stops answering: no child outlives the test, nor its folder. */
  kill() {
    for (const child of [this.driver, this.xvfb]) if (child && !exited(child)) child.kill("SIGKILL");
    if (this.folder) rmSync(this.folder, { recursive: true, force: true });
  }

  async dispose() {
    try {
      await this.close();
    } catch (error) {
      this.log.push(`[close] ${error}`);
    }
    await stop(this.driver);
    await stop(this.xvfb);
    await rm(this.folder, { recursive: true, force: true });
  }

  /**
   * Asks `probe` again and again until it gives a truthy value, which it returns. Waits for the
   * program and the servers without judging how long they take: the test's own deadline ends it.
   */
  async waitFor(what, probe) {
    let last;
    for (;;) {
      try {
        const value = await probe();
        if (value) return value;
        last = value;
      } catch (error) {
        last = error;
      }
      if (this.abandoned) throw new Error(`gave up waiting for ${what}; last: ${last?.stack ?? JSON.stringify(last)}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}
