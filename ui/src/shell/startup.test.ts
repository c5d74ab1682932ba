import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { deferred, flushPromises, installFakeKorvane, type FakeKorvane } from "../test/fakeKorvane";
import { defaultUiPrefs, resetAppStore, useAppStore } from "../store/appStore";
import { catalog, flow, proxyStatus, server } from "../store/testData";
import { resetStartupGuard, runStartup, startUpdateTimer, subscribeWindowEvents } from "./startup";

const store = () => useAppStore.getState();
const prefs = (over: object = {}) => ({ ...defaultUiPrefs(), reconnectOnLaunch: false, autoUpdate: false, ...over });

beforeEach(() => {
  resetAppStore();
  resetStartupGuard();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("start-up", () => {
  test("servers, preferences and flags load first; restore and update check follow both loads", async () => {
    const servers = deferred();
    const fake = installFakeKorvane({
      servers_list: () => servers.promise,
      ui_prefs: { ok: prefs({ reconnectOnLaunch: true, autoUpdate: true }) },
      auto_restore_get: { ok: { autoConnectServers: ["s1"], autoStartProxy: false } },
    });
    runStartup(useAppStore);
    await flushPromises();
    expect(fake.commands()).toEqual(["servers_list", "ui_prefs", "flags_list"]);
    servers.resolve([server("s1")]);
    await flushPromises(10);
    expect(fake.commands().slice(3, 5)).toEqual(["auto_restore_get", "plugin:updater|check"]);
    expect(fake.commands()).toContain("server_connect");
    expect(store().updateStatus.phase).toBe("idle");
  });

  test("a failed load runs neither, keeps the initial values and is left for the rejection reporter", async () => {
    const unhandled: unknown[] = [];
    const onUnhandled = (reason: unknown) => unhandled.push(reason);
    process.on("unhandledRejection", onUnhandled);
    const fake = installFakeKorvane({
      servers_list: { err: "io: state file unreadable" },
      ui_prefs: { ok: prefs({ reconnectOnLaunch: true, autoUpdate: true }) },
    });
    runStartup(useAppStore);
    await new Promise((resolve) => setTimeout(resolve, 10));
    process.off("unhandledRejection", onUnhandled);
    expect(fake.commands()).toEqual(["servers_list", "ui_prefs", "flags_list"]);
    expect(store().servers).toEqual([]);
    expect(unhandled).toContain("io: state file unreadable");
  });

  test("runs once per page even when the root's effects run again", async () => {
    const fake = installFakeKorvane({ ui_prefs: { ok: prefs() }, servers_list: { ok: [] } });
    runStartup(useAppStore);
    runStartup(useAppStore);
    await flushPromises();
    expect(fake.commands().filter((c) => c === "servers_list")).toHaveLength(1);
  });
});

describe("window events", () => {
  let fake: FakeKorvane;
  let stop: () => void;
  beforeEach(async () => {
    fake = installFakeKorvane({ proxy_status: { ok: proxyStatus("mcp_kv_…abcd") }, server_catalog: { ok: catalog() } });
    stop = subscribeWindowEvents(useAppStore, 20);
    await flushPromises();
  });
  afterEach(() => stop());

  const cases: [string, unknown, () => void][] = [
    [
      "server-status",
      { id: "s1", status: "connected", transport: "http" },
      () => expect([store().statuses.s1, store().transportLabels.s1]).toEqual(["connected", "http"]),
    ],
    [
      "server-status",
      { id: "s1", status: "error", detail: "boom" },
      () => expect(store().serverErrors.s1).toBe("boom"),
    ],
    [
      "server-health",
      { id: "s1", latencyMs: 12, lastSyncedMs: 99 },
      () => expect(store().health.s1).toEqual({ latencyMs: 12, lastSyncedMs: 99 }),
    ],
    [
      "server-progress",
      { id: "s1", token: "run", progress: 3, total: 10 },
      () => expect(store().progress.run).toEqual({ progress: 3, total: 10 }),
    ],
    ["proxy-status", { running: true, host: "127.0.0.1", port: 1 }, () => expect(store().proxyStatus?.tokenMasked).toBe("mcp_kv_…abcd")],
    ["proxy-flow", flow(9), () => expect(store().flows.map((f) => f.id)).toEqual([9])],
  ];
  test.each(cases)("%s updates the store", async (event, payload, check) => {
    useAppStore.setState({ activeRunToken: "run" });
    fake.emit(event, payload);
    await flushPromises();
    check();
  });

  test("a burst of catalog changes per server becomes one refetch per server", async () => {
    vi.useFakeTimers();
    for (let i = 0; i < 5; i += 1) {
      fake.emit("server-catalog-changed", { id: "s1", kind: "tools" });
      await vi.advanceTimersByTimeAsync(10);
    }
    fake.emit("server-catalog-changed", { id: "s2", kind: "prompts" });
    await vi.advanceTimersByTimeAsync(25);
    const refetched = fake.calls.filter((c) => c.cmd === "server_catalog").map((c) => c.args.id);
    expect(refetched.sort()).toEqual(["s1", "s2"]);
  });

  test("stopping removes all six subscriptions and pending refetches", async () => {
    vi.useFakeTimers();
    fake.emit("server-catalog-changed", { id: "s1", kind: "tools" });
    stop();
    const events = ["server-status", "server-health", "server-progress", "server-catalog-changed", "proxy-status", "proxy-flow"];
    expect(events.map((e) => fake.listenerCount(e))).toEqual([0, 0, 0, 0, 0, 0]);
    await vi.advanceTimersByTimeAsync(50);
    expect(fake.commands()).not.toContain("server_catalog");
  });
});

describe("update timer", () => {
  test("checks only while auto-update is on and nothing is under way", async () => {
    vi.useFakeTimers();
    const fake = installFakeKorvane({ "plugin:updater|check": { ok: null } });
    const checks = () => fake.commands().filter((c) => c === "plugin:updater|check").length;
    useAppStore.setState({ uiPrefs: prefs({ autoUpdate: true }) });
    const stop = startUpdateTimer(useAppStore, 100);
    await vi.advanceTimersByTimeAsync(100);
    expect(checks()).toBe(1);
    useAppStore.setState({ updateStatus: { phase: "available", version: "2", progress: null } });
    await vi.advanceTimersByTimeAsync(100);
    expect(checks()).toBe(1);
    useAppStore.setState({ updateStatus: { phase: "idle", version: null, progress: null }, uiPrefs: prefs() });
    await vi.advanceTimersByTimeAsync(100);
    expect(checks()).toBe(1);
    stop();
  });
});
