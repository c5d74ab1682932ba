import { beforeEach, describe, expect, test } from "vitest";
import type { ServerStatus } from "../bridge/types";
import { deferred, flushPromises, installFakeKorvane } from "../test/fakeKorvane";
import { resetAppStore, serverStatus, useAppStore } from "./appStore";
import { catalog, flag, server } from "./testData";

const store = () => useAppStore.getState();

beforeEach(() => resetAppStore());

describe("setStatus", () => {
  // [previous error text, status, detail, expected error text]
  const cases: [string | undefined, ServerStatus, string | undefined, string | undefined][] = [
    [undefined, "error", "boom", "boom"],
    ["old", "error", undefined, "old"],
    ["old", "degraded", "slow", "slow"],
    ["old", "connecting", undefined, undefined],
    ["old", "connected", "ignored", undefined],
  ];
  test.each(cases)("with %s before, %s/%s leaves %s", (before, status, detail, after) => {
    if (before) useAppStore.setState({ serverErrors: { s1: before } });
    store().setStatus("s1", status, undefined, detail);
    expect(store().statuses.s1).toBe(status);
    expect(store().serverErrors.s1).toBe(after);
  });

  test("a transport label is kept when given", () => {
    store().setStatus("s1", "connected", "http");
    expect(store().transportLabels).toEqual({ s1: "http" });
  });

  test("a server without an entry reads disconnected", () => {
    expect(serverStatus(store(), "nobody")).toBe("disconnected");
  });
});

describe("connect", () => {
  test("a failed connect shows the core's text verbatim and asks for no catalog", async () => {
    const text = "Could not reach the server.\n\ndetails: error trying to connect";
    const fake = installFakeKorvane({ server_connect: { err: text } });
    await store().connect("s1");
    expect(store().statuses.s1).toBe("error");
    expect(store().serverErrors.s1).toBe(text);
    expect(fake.commands()).toEqual(["server_connect"]);
  });

  test("a connect loads the catalog and sets no connected status itself", async () => {
    installFakeKorvane({ server_catalog: { ok: catalog([["echo", 5]]) } });
    await store().connect("s1");
    expect(store().catalogs.s1.tools[0].name).toBe("echo");
    expect(store().statuses.s1).toBeUndefined();
  });

  test("a failed catalog puts the server in error with the text", async () => {
    installFakeKorvane({ server_catalog: { err: "protocol: Transport closed" } });
    await store().connect("s1");
    expect(store().serverErrors.s1).toBe("protocol: Transport closed");
  });
});

describe("server records", () => {
  test("adding selects the new server and connects it", async () => {
    const fake = installFakeKorvane({ server_add: { ok: server("n1") } });
    await store().addServer("New", { transport: "stdio", command: "x", args: [], envKeys: [] }, {});
    expect(store().servers.map((s) => s.id)).toEqual(["n1"]);
    expect(store().selectedServerId).toBe("n1");
    await flushPromises();
    expect(fake.commands()).toEqual(["server_add", "server_connect", "server_catalog"]);
  });

  test("a failed add rejects with the text and changes nothing", async () => {
    installFakeKorvane({ server_add: { err: "json: bad" } });
    await expect(store().addServer("x", { transport: "stdio", command: "", args: [], envKeys: [] }, {})).rejects.toBe(
      "json: bad",
    );
    expect(store().servers).toEqual([]);
  });

  test("updating the selected server keeps it selected and clears item, inputs and result", async () => {
    installFakeKorvane();
    useAppStore.setState({
      servers: [server("s1"), server("s2")],
      selectedServerId: "s1",
      selectedItem: { kind: "tools", name: "echo" },
      savedInputs: [{ id: "i", serverId: "s1", kind: "tools", item: "echo", name: "n", argsJson: "{}", createdMs: 1 }],
      result: { content: [] },
      resultError: "x",
      catalogs: { s1: catalog(), s2: catalog() },
      transportLabels: { s1: "stdio" },
      health: { s1: { latencyMs: 1, lastSyncedMs: 2 } },
      statuses: { s1: "connected" },
    });
    const renamed = { ...server("s1"), name: "Renamed" };
    await store().updateServer(renamed, {});
    const s = store();
    expect(s.selectedServerId).toBe("s1");
    expect([s.selectedItem, s.result, s.resultError, s.savedInputs]).toEqual([null, null, null, []]);
    expect(s.servers[0].name).toBe("Renamed");
    expect(s.statuses.s1).toBe("disconnected");
    expect(Object.keys(s.catalogs)).toEqual(["s2"]);
    expect(s.transportLabels).toEqual({});
    expect(s.health).toEqual({});
  });

  test("deleting a server drops its flags and asks the core to clear each", async () => {
    const fake = installFakeKorvane();
    useAppStore.setState({
      servers: [server("s1"), server("s2")],
      selectedServerId: "s1",
      flags: [flag("s1", "a"), flag("s2", "b"), flag("s1", "c")],
      statuses: { s1: "connected" },
    });
    await store().deleteServer("s1");
    expect(store().servers.map((s) => s.id)).toEqual(["s2"]);
    expect(store().flags.map((f) => f.item)).toEqual(["b"]);
    expect(store().selectedServerId).toBeNull();
    expect(store().statuses).toEqual({});
    expect(fake.calls.filter((c) => c.cmd === "flag_clear").map((c) => c.args.item)).toEqual(["a", "c"]);
  });

  test("a failed disconnect leaves the status", async () => {
    installFakeKorvane({ server_disconnect: { err: "not connected: s1" } });
    useAppStore.setState({ statuses: { s1: "connected" } });
    await expect(store().disconnect("s1")).rejects.toBe("not connected: s1");
    expect(store().statuses.s1).toBe("connected");
  });
});

describe("restoreSession", () => {
  test("connects the known servers in the record's order, then starts the proxy", async () => {
    const fake = installFakeKorvane({
      auto_restore_get: { ok: { autoConnectServers: ["s2", "gone", "s1"], autoStartProxy: true } },
      server_connect: { err: "refused" },
    });
    useAppStore.setState({ servers: [server("s1"), server("s2")] });
    await store().restoreSession();
    expect(fake.calls.filter((c) => c.cmd === "server_connect").map((c) => c.args.id)).toEqual(["s2", "s1"]);
    expect(fake.commands().at(-1)).toBe("proxy_start");
  });

  test("the proxy starts only after every reconnect has settled", async () => {
    const slow = deferred();
    const fake = installFakeKorvane({
      auto_restore_get: { ok: { autoConnectServers: ["s1"], autoStartProxy: true } },
      server_connect: () => slow.promise,
    });
    useAppStore.setState({ servers: [server("s1")] });
    const restoring = store().restoreSession();
    await flushPromises();
    expect(fake.commands()).not.toContain("proxy_start");
    slow.resolve(null);
    await restoring;
    expect(fake.commands()).toContain("proxy_start");
  });

  test("a failed record read is ignored", async () => {
    installFakeKorvane({ auto_restore_get: { err: "io: x" } });
    await expect(store().restoreSession()).resolves.toBeUndefined();
  });
});

describe("selection", () => {
  test("selecting a server resets the view under it and closes the proxy view", () => {
    useAppStore.setState({ selectedKind: "prompts", filter: "x", proxyOpen: true, currentInput: "{}" });
    store().selectServer("s1");
    const s = store();
    expect([s.selectedServerId, s.selectedKind, s.filter, s.proxyOpen, s.currentInput]).toEqual([
      "s1",
      "tools",
      "",
      false,
      null,
    ]);
  });

  test("an answer of saved inputs for an earlier selection is dropped", async () => {
    const first = deferred();
    installFakeKorvane({ inputs_list: (args) => (args.item === "a" ? first.promise : []) });
    useAppStore.setState({ selectedServerId: "s1" });
    store().selectItem("tools", "a");
    store().selectItem("tools", "b");
    first.resolve([{ id: "late" }]);
    await flushPromises();
    expect(store().savedInputs).toEqual([]);
  });

  test("resources have no saved inputs and ask for none", async () => {
    const fake = installFakeKorvane();
    useAppStore.setState({ selectedServerId: "s1" });
    store().selectItem("resources", "file:///a");
    await flushPromises();
    expect(fake.commands()).toEqual([]);
  });
});

describe("progress", () => {
  test("only the active run's progress is kept", () => {
    useAppStore.setState({ activeRunToken: "mine" });
    store().setProgress("other", { progress: 1 });
    store().setProgress("mine", { progress: 2, total: 4 });
    expect(store().progress).toEqual({ mine: { progress: 2, total: 4 } });
  });
});
