import { beforeEach, describe, expect, test } from "vitest";
import type { Catalog } from "../bridge/types";
import { deferred, flushPromises, installFakeKorvane } from "../test/fakeKorvane";
import { resetAppStore, useAppStore } from "./appStore";
import { catalog } from "./testData";

const store = () => useAppStore.getState();
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function withCatalog(extra: Partial<Catalog> = {}) {
  useAppStore.setState({
    selectedServerId: "s1",
    catalogs: { s1: { ...catalog([["echo", 10]]), ...extra } },
  });
}

beforeEach(() => resetAppStore());

describe("runSelected", () => {
  test("a tool call carries the server, tool, arguments and a fresh run token", async () => {
    const fake = installFakeKorvane({ tool_call: { ok: { content: [] } } });
    withCatalog();
    store().selectItem("tools", "echo");
    await store().runSelected('{"a":1}');
    await store().runSelected("{}");
    const calls = fake.calls.filter((call) => call.cmd === "tool_call");
    expect(Object.keys(calls[0].args).sort()).toEqual(["argsJson", "id", "runToken", "tool"]);
    expect(calls[0].args).toMatchObject({ id: "s1", tool: "echo", argsJson: '{"a":1}' });
    expect(calls[0].args.runToken).toMatch(UUID_V4);
    expect(calls[1].args.runToken).not.toBe(calls[0].args.runToken);
    expect(store().result).toEqual({ content: [] });
    expect(store().running).toBe(false);
    expect(store().activeRunToken).toBeNull();
  });

  test("while running the token is active, its progress is kept and dropped at the end", async () => {
    const answer = deferred();
    const fake = installFakeKorvane({ tool_call: () => answer.promise });
    withCatalog();
    useAppStore.setState({ selectedItem: { kind: "tools", name: "echo" }, result: { old: true } });
    const run = store().runSelected("{}");
    const token = fake.calls[0].args.runToken as string;
    expect(store()).toMatchObject({ running: true, activeRunToken: token, result: { old: true } });
    store().setProgress(token, { progress: 1, total: 4 });
    store().setProgress("other", { progress: 2 });
    expect(Object.keys(store().progress)).toEqual([token]);
    await store().cancelRun();
    expect(fake.calls[1]).toEqual({ cmd: "run_cancel", args: { runToken: token } });
    answer.reject("Mcp error: -32800: Request CANCELLED");
    await run;
    expect(store()).toMatchObject({ running: false, activeRunToken: null, progress: {}, resultError: "Run cancelled." });
  });

  // [kind, arguments text, command, argument object]
  const cases: [string, "prompts" | "resources" | "templates", string, string, Record<string, unknown>][] = [
    ["prompt", "prompts", " {bad", "prompt_get", { id: "s1", name: "greet", argsJson: " {bad" }],
    ["resource", "resources", "", "resource_read", { id: "s1", uri: "file:///a.txt" }],
    ["template", "templates", "  file:///b/1  ", "resource_read", { id: "s1", uri: "file:///b/1" }],
  ];
  test.each(cases)("a %s run sends its own command", async (_name, kind, text, cmd, args) => {
    const fake = installFakeKorvane();
    withCatalog({
      prompts: [{ name: "greet", tokens: 1 }],
      resources: [{ name: "greet", tokens: 1, uri: "file:///a.txt" }],
      templates: [{ name: "greet", tokens: 1, uriTemplate: "file:///b/{n}" }],
    });
    useAppStore.setState({ selectedItem: { kind, name: "greet" } });
    await store().runSelected(text);
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  test("failures are kept verbatim; only tool runs turn a cancel text into the cancelled line", async () => {
    installFakeKorvane({ prompt_get: { err: "protocol: request cancelled\n  at line 2" }, tool_call: { err: "not connected: s1" } });
    withCatalog({ prompts: [{ name: "greet", tokens: 1 }] });
    useAppStore.setState({ selectedItem: { kind: "prompts", name: "greet" } });
    await store().runSelected("{}");
    expect(store().resultError).toBe("protocol: request cancelled\n  at line 2");
    useAppStore.setState({ selectedItem: { kind: "tools", name: "echo" } });
    await store().runSelected("{}");
    expect(store().resultError).toBe("not connected: s1");
  });

  test("nothing runs without a selection, for an unknown resource or a blank template URI", async () => {
    const fake = installFakeKorvane();
    await store().runSelected("{}");
    withCatalog();
    useAppStore.setState({ selectedItem: { kind: "resources", name: "missing" } });
    await store().runSelected("");
    useAppStore.setState({ selectedItem: { kind: "templates", name: "t" } });
    await store().runSelected("   ");
    expect(fake.calls).toEqual([]);
    expect(store().running).toBe(false);
  });

  test("a refused cancel is ignored and nothing is sent without an active run", async () => {
    const fake = installFakeKorvane({ run_cancel: { err: "boom" } });
    await store().cancelRun();
    expect(fake.calls).toEqual([]);
    useAppStore.setState({ activeRunToken: "t1", running: true });
    await expect(store().cancelRun()).resolves.toBeUndefined();
    await flushPromises();
    expect(store().running).toBe(true);
  });

  test("a second run waits for the first to end; a late answer does not land on another item", async () => {
    const answer = deferred();
    const fake = installFakeKorvane({ tool_call: () => answer.promise });
    withCatalog({ tools: [{ name: "echo", tokens: 1 }, { name: "add", tokens: 1 }] });
    useAppStore.setState({ selectedItem: { kind: "tools", name: "echo" } });
    const run = store().runSelected("{}");
    await store().runSelected("{}");
    expect(fake.commands()).toEqual(["tool_call"]);
    store().selectItem("tools", "add");
    answer.resolve({ content: [{ type: "text", text: "echo's answer" }] });
    await run;
    expect(store()).toMatchObject({ result: null, resultError: null, running: false, activeRunToken: null });
  });

  test("pending arguments are stored as given", () => {
    const record = { serverId: "s1", kind: "tools" as const, name: "echo", argsJson: "{}" };
    store().setPendingArgs(record);
    expect(store().pendingArgs).toBe(record);
    store().setPendingArgs(null);
    expect(store().pendingArgs).toBeNull();
  });
});
