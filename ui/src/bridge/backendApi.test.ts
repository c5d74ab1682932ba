import { describe, expect, test } from "vitest";
import { installFakeKorvane } from "../test/fakeKorvane";
import { BackendApi } from "./backendApi";
import type { FlagIncludes, ServerConfig, TransportConfig } from "./types";

const transport: TransportConfig = { transport: "stdio", command: "node", args: [], envKeys: [] };
const config = { id: "s1", name: "One", ...transport } as ServerConfig;
const includes: FlagIncludes = { description: true, schema: false, input: false, response: false };
const secrets = { env: { A: "1" } };

// [call, command, argument object exactly as sent]
const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["serversList", () => BackendApi.serversList(), "servers_list", {}],
  ["serverAdd", () => BackendApi.serverAdd("One", transport, secrets), "server_add", { name: "One", transport, secrets }],
  ["serverUpdate", () => BackendApi.serverUpdate(config, secrets), "server_update", { config, secrets }],
  ["serverDelete", () => BackendApi.serverDelete("s1"), "server_delete", { id: "s1" }],
  ["serverSecrets", () => BackendApi.serverSecrets("s1"), "server_secrets", { id: "s1" }],
  ["serverConnect", () => BackendApi.serverConnect("s1"), "server_connect", { id: "s1" }],
  ["serverDisconnect", () => BackendApi.serverDisconnect("s1"), "server_disconnect", { id: "s1" }],
  ["serverTest new", () => BackendApi.serverTest(transport, secrets), "server_test", { transport, secrets }],
  [
    "serverTest saved",
    () => BackendApi.serverTest(transport, secrets, "s1"),
    "server_test",
    { transport, secrets, serverId: "s1" },
  ],
  ["autoRestoreGet", () => BackendApi.autoRestoreGet(), "auto_restore_get", {}],
  ["serverCatalog", () => BackendApi.serverCatalog("s1"), "server_catalog", { id: "s1" }],
  [
    "toolCall",
    () => BackendApi.toolCall("s1", "echo", "{}", "tok"),
    "tool_call",
    { id: "s1", tool: "echo", argsJson: "{}", runToken: "tok" },
  ],
  ["runCancel", () => BackendApi.runCancel("tok"), "run_cancel", { runToken: "tok" }],
  ["resourceRead", () => BackendApi.resourceRead("s1", "file:///a"), "resource_read", { id: "s1", uri: "file:///a" }],
  ["promptGet", () => BackendApi.promptGet("s1", "p", ""), "prompt_get", { id: "s1", name: "p", argsJson: "" }],
  ["inputsList", () => BackendApi.inputsList("s1", "tools", "echo"), "inputs_list", { serverId: "s1", kind: "tools", item: "echo" }],
  [
    "inputSave",
    () => BackendApi.inputSave("s1", "tools", "echo", "n", "{}"),
    "input_save",
    { serverId: "s1", kind: "tools", item: "echo", name: "n", argsJson: "{}" },
  ],
  ["inputRename", () => BackendApi.inputRename("i1", "m"), "input_rename", { id: "i1", name: "m" }],
  ["inputDelete", () => BackendApi.inputDelete("i1"), "input_delete", { id: "i1" }],
  ["flagsList", () => BackendApi.flagsList(), "flags_list", {}],
  [
    "flagSet",
    () => BackendApi.flagSet("s1", "tools", "echo", "note"),
    "flag_set",
    { serverId: "s1", kind: "tools", item: "echo", note: "note" },
  ],
  [
    "flagSetIncludes without snapshots",
    () => BackendApi.flagSetIncludes("s1", "tools", "echo", includes),
    "flag_set_includes",
    { serverId: "s1", kind: "tools", item: "echo", includes, inputSnapshot: null, responseSnapshot: null },
  ],
  [
    "flagSetIncludes with snapshots",
    () => BackendApi.flagSetIncludes("s1", "tools", "echo", includes, "in", "out"),
    "flag_set_includes",
    { serverId: "s1", kind: "tools", item: "echo", includes, inputSnapshot: "in", responseSnapshot: "out" },
  ],
  ["flagClear", () => BackendApi.flagClear("s1", "tools", "echo"), "flag_clear", { serverId: "s1", kind: "tools", item: "echo" }],
  ["flagsClearAll", () => BackendApi.flagsClearAll(), "flags_clear_all", {}],
  ["uiPrefs", () => BackendApi.uiPrefs(), "ui_prefs", {}],
  ["uiSetPrefs", () => BackendApi.uiSetPrefs({ theme: "dark" } as never), "ui_set_prefs", { prefs: { theme: "dark" } }],
  [
    "reportFrontendError bare",
    () => BackendApi.reportFrontendError("m"),
    "report_frontend_error",
    { message: "m", source: null, line: null },
  ],
  [
    "reportFrontendError full",
    () => BackendApi.reportFrontendError("m", "a.js", 3),
    "report_frontend_error",
    { message: "m", source: "a.js", line: 3 },
  ],
  ["trackEvent bare", () => BackendApi.trackEvent("e"), "track_event", { event: "e", count: null }],
  ["trackEvent counted", () => BackendApi.trackEvent("e", 2), "track_event", { event: "e", count: 2 }],
  ["diagnosticsLogTail", () => BackendApi.diagnosticsLogTail(), "diagnostics_log_tail", {}],
  ["proxyStatus", () => BackendApi.proxyStatus(), "proxy_status", {}],
  ["proxyStart", () => BackendApi.proxyStart(), "proxy_start", {}],
  ["proxyStop", () => BackendApi.proxyStop(), "proxy_stop", {}],
  [
    "proxySetConfig",
    () => BackendApi.proxySetConfig({ hostMode: "loopback", customHost: "", port: 8787, auth: "bearer" }),
    "proxy_set_config",
    { config: { hostMode: "loopback", customHost: "", port: 8787, auth: "bearer" } },
  ],
  ["proxyFlowDetail", () => BackendApi.proxyFlowDetail(7), "proxy_flow_detail", { id: 7 }],
  ["proxyTokenReveal", () => BackendApi.proxyTokenReveal(), "proxy_token_reveal", {}],
  ["proxyTokenRegenerate", () => BackendApi.proxyTokenRegenerate(), "proxy_token_regenerate", {}],
  ["oauthStart", () => BackendApi.oauthStart("https://x"), "oauth_start", { url: "https://x" }],
  ["oauthPoll", () => BackendApi.oauthPoll("f1"), "oauth_poll", { flowId: "f1" }],
  ["oauthCancel", () => BackendApi.oauthCancel("f1"), "oauth_cancel", { flowId: "f1" }],
  ["argsParse", () => BackendApi.argsParse("a b"), "args_parse", { input: "a b" }],
  ["appInfo", () => BackendApi.appInfo(), "app_info", {}],
  ["proxyFlows", () => BackendApi.proxyFlows(), "proxy_flows", {}],
  ["proxyClearFlows", () => BackendApi.proxyClearFlows(), "proxy_clear_flows", {}],
  ["openExternal", () => BackendApi.openExternal("https://x"), "plugin:opener|open_url", { url: "https://x" }],
];

describe("BackendApi", () => {
  test.each(cases)("%s sends its command with exactly its argument keys", async (_name, call, cmd, args) => {
    const fake = installFakeKorvane();
    await call();
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  test("a failed command rejects with the core's error text unchanged", async () => {
    installFakeKorvane({ server_connect: { err: "not connected: s1" } });
    await expect(BackendApi.serverConnect("s1")).rejects.toBe("not connected: s1");
  });

  test("best-effort commands swallow their failures; the log tail reads empty", async () => {
    installFakeKorvane({
      report_frontend_error: { err: "x" },
      track_event: { err: "x" },
      "plugin:opener|open_url": { err: "scheme not allowed" },
      diagnostics_log_tail: { err: "io: gone" },
    });
    await expect(BackendApi.reportFrontendError("m")).resolves.toBeUndefined();
    await expect(BackendApi.trackEvent("e")).resolves.toBeUndefined();
    await expect(BackendApi.openExternal("ftp://x")).resolves.toBeUndefined();
    await expect(BackendApi.diagnosticsLogTail()).resolves.toBe("");
  });

  test("without the shell bridge a call rejects instead of throwing", async () => {
    delete window.__KORVANE__;
    await expect(BackendApi.serversList()).rejects.toThrow("bridge");
  });
});
