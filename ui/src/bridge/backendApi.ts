// One method per core command, named after it, with the argument keys the core extracts.
import { invoke } from "./shell";
import type {
  AppInfo,
  AutoRestoreConfig,
  Catalog,
  Flag,
  FlagIncludes,
  ItemKind,
  McpResult,
  OAuthStartReply,
  ProxyConfig,
  ProxyFlow,
  ProxyFlowDetail,
  ProxyStatus,
  SavedInput,
  SecretsInput,
  ServerConfig,
  TransportConfig,
  UiPrefs,
} from "./types";

/** Runs a best-effort command: its failure is swallowed. */
function quietly(call: Promise<unknown>): Promise<void> {
  return call.then(
    () => undefined,
    () => undefined,
  );
}

export const BackendApi = {
  serversList: () => invoke<ServerConfig[]>("servers_list"),
  serverAdd: (name: string, transport: TransportConfig, secrets: SecretsInput) =>
    invoke<ServerConfig>("server_add", { name, transport, secrets }),
  serverUpdate: (config: ServerConfig, secrets: SecretsInput) =>
    invoke<null>("server_update", { config, secrets }),
  serverDelete: (id: string) => invoke<null>("server_delete", { id }),
  serverSecrets: (id: string) => invoke<SecretsInput>("server_secrets", { id }),
  serverConnect: (id: string) => invoke<null>("server_connect", { id }),
  serverDisconnect: (id: string) => invoke<null>("server_disconnect", { id }),
  serverTest: (transport: TransportConfig, secrets: SecretsInput, serverId?: string) =>
    invoke<string>(
      "server_test",
      serverId === undefined ? { transport, secrets } : { transport, secrets, serverId },
    ),
  autoRestoreGet: () => invoke<AutoRestoreConfig>("auto_restore_get"),
  serverCatalog: (id: string) => invoke<Catalog>("server_catalog", { id }),
  toolCall: (id: string, tool: string, argsJson: string, runToken: string) =>
    invoke<McpResult>("tool_call", { id, tool, argsJson, runToken }),
  runCancel: (runToken: string) => invoke<null>("run_cancel", { runToken }),
  resourceRead: (id: string, uri: string) => invoke<McpResult>("resource_read", { id, uri }),
  promptGet: (id: string, name: string, argsJson: string) =>
    invoke<McpResult>("prompt_get", { id, name, argsJson }),
  inputsList: (serverId: string, kind: ItemKind, item: string) =>
    invoke<SavedInput[]>("inputs_list", { serverId, kind, item }),
  inputSave: (serverId: string, kind: ItemKind, item: string, name: string, argsJson: string) =>
    invoke<SavedInput>("input_save", { serverId, kind, item, name, argsJson }),
  inputRename: (id: string, name: string) => invoke<null>("input_rename", { id, name }),
  inputDelete: (id: string) => invoke<null>("input_delete", { id }),
  flagsList: () => invoke<Flag[]>("flags_list"),
  flagSet: (serverId: string, kind: ItemKind, item: string, note: string) =>
    invoke<null>("flag_set", { serverId, kind, item, note }),
  flagSetIncludes: (
    serverId: string,
    kind: ItemKind,
    item: string,
    includes: FlagIncludes,
    inputSnapshot?: string | null,
    responseSnapshot?: string | null,
  ) =>
    invoke<null>("flag_set_includes", {
      serverId,
      kind,
      item,
      includes,
      inputSnapshot: inputSnapshot ?? null,
      responseSnapshot: responseSnapshot ?? null,
    }),
  flagClear: (serverId: string, kind: ItemKind, item: string) =>
    invoke<null>("flag_clear", { serverId, kind, item }),
  flagsClearAll: () => invoke<null>("flags_clear_all"),
  uiPrefs: () => invoke<UiPrefs>("ui_prefs"),
  uiSetPrefs: (prefs: UiPrefs) => invoke<null>("ui_set_prefs", { prefs }),
  reportFrontendError: (message: string, source?: string | null, line?: number | null) =>
    quietly(
      invoke("report_frontend_error", { message, source: source ?? null, line: line ?? null }),
    ),
  trackEvent: (event: string, count?: number | null) =>
    quietly(invoke("track_event", { event, count: count ?? null })),
  diagnosticsLogTail: () =>
    invoke<string>("diagnostics_log_tail").then(
      (tail) => tail,
      () => "",
    ),
  proxyStatus: () => invoke<ProxyStatus>("proxy_status"),
  proxyStart: () => invoke<ProxyStatus>("proxy_start"),
  proxyStop: () => invoke<ProxyStatus>("proxy_stop"),
  proxySetConfig: (config: ProxyConfig) => invoke<ProxyStatus>("proxy_set_config", { config }),
  proxyFlowDetail: (id: number) => invoke<ProxyFlowDetail | null>("proxy_flow_detail", { id }),
  proxyTokenReveal: () => invoke<string>("proxy_token_reveal"),
  proxyTokenRegenerate: () => invoke<string>("proxy_token_regenerate"),
  oauthStart: (url: string) => invoke<OAuthStartReply>("oauth_start", { url }),
  oauthPoll: (flowId: string) => invoke<true | null>("oauth_poll", { flowId }),
  oauthCancel: (flowId: string) => invoke<null>("oauth_cancel", { flowId }),
  argsParse: (input: string) => invoke<string[]>("args_parse", { input }),
  appInfo: () => invoke<AppInfo>("app_info"),
  proxyFlows: () => invoke<ProxyFlow[]>("proxy_flows"),
  proxyClearFlows: () => invoke<null>("proxy_clear_flows"),
  /** Opens a mail, telephone or web address in the system's default program; failures are ignored. */
  openExternal: (url: string) => quietly(invoke("plugin:opener|open_url", { url })),
};

export type BackendApi = typeof BackendApi;
