// The script the native shell injects into the page, run here as the page runs it: the events the
// shell sends together as one list reach the page's listeners one by one, in the list's order.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, test, vi } from "vitest";
import { subscribeWindowEvents } from "../shell/startup";
import { resetAppStore, useAppStore } from "../store/appStore";
import { flow } from "../store/testData";
import { listen, type KorvaneBridge } from "./shell";

const PAGE_BRIDGE = readFileSync(join(import.meta.dirname, "../../../src/shell/page_bridge.js"), "utf8");

type Batch = [string, unknown][];
type ShellSide = KorvaneBridge & { __emitBatch(events: Batch): void };

/** Runs the shell's script against a window of its own and hands its bridge to the page's modules. */
function installPageBridge(): ShellSide {
  const page: Record<string, unknown> = {
    webkit: { messageHandlers: { korvane: { postMessage: () => Promise.resolve('{"ok":null}') } } },
    location: window.location,
  };
  new Function("window", "document", PAGE_BRIDGE)(page, document.implementation.createHTMLDocument());
  const bridge = page.__KORVANE__ as ShellSide;
  window.__KORVANE__ = bridge;
  return bridge;
}

beforeEach(() => resetAppStore());

describe("a batch of window events", () => {
  test("reaches every listener of each event one event at a time, in the batch's order", async () => {
    const bridge = installPageBridge();
    const seen: string[] = [];
    const note = (who: string) => (payload: unknown) => seen.push(`${who} ${JSON.stringify(payload)}`);
    const stopFirst = await listen("server-status", note("first"));
    await listen("server-progress", note("progress"));
    await listen("server-status", note("second"));

    bridge.__emitBatch([
      ["server-status", { id: "a", status: "connecting" }],
      ["server-progress", { id: "a", token: "t", progress: 1 }],
      ["proxy-flow", flow(1)],
      ["server-status", { id: "a", status: "connected" }],
    ]);
    stopFirst();
    bridge.__emitBatch([["server-status", { id: "a", status: "disconnected" }]]);

    expect(seen).toEqual([
      'first {"id":"a","status":"connecting"}',
      'second {"id":"a","status":"connecting"}',
      'progress {"id":"a","token":"t","progress":1}',
      'first {"id":"a","status":"connected"}',
      'second {"id":"a","status":"connected"}',
      'second {"id":"a","status":"disconnected"}',
    ]);
  });

  test("a listener that throws keeps neither the other listeners nor the rest of the batch from their events", async () => {
    const bridge = installPageBridge();
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const seen: unknown[] = [];
    await listen("server-health", () => {
      throw new Error("listener failed");
    });
    await listen("server-health", (payload) => seen.push(payload));

    bridge.__emitBatch([
      ["server-health", { id: "a", latencyMs: 1, lastSyncedMs: 1 }],
      ["server-health", { id: "b", latencyMs: 2, lastSyncedMs: 2 }],
    ]);

    expect(seen).toEqual([
      { id: "a", latencyMs: 1, lastSyncedMs: 1 },
      { id: "b", latencyMs: 2, lastSyncedMs: 2 },
    ]);
    expect(logged).toHaveBeenCalledTimes(2);
  });

  test("lands in the store as the same events sent one by one would", async () => {
    const bridge = installPageBridge();
    const stop = subscribeWindowEvents(useAppStore);
    await Promise.resolve();
    useAppStore.setState({ activeRunToken: "run" });

    bridge.__emitBatch([
      ["server-status", { id: "a", status: "error", detail: "Transport closed" }],
      ["server-progress", { id: "a", token: "run", progress: 9, total: 10, message: "step 9" }],
      ["server-status", { id: "a", status: "error" }],
      ["proxy-flow", flow(1)],
      ["server-progress", { id: "a", token: "other", progress: 1 }],
      ["proxy-flow", flow(2)],
      ["server-health", { id: "a", latencyMs: 4, lastSyncedMs: 5 }],
    ]);
    stop();

    const state = useAppStore.getState();
    expect(state.statuses).toEqual({ a: "error" });
    expect(state.serverErrors).toEqual({ a: "Transport closed" });
    expect(state.progress).toEqual({ run: { progress: 9, total: 10, message: "step 9" } });
    expect(state.flows.map((f) => f.id)).toEqual([1, 2]);
    expect(state.health).toEqual({ a: { latencyMs: 4, lastSyncedMs: 5 } });
  });
});
