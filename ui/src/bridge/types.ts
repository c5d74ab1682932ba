// JSON forms of the records the core sends and receives, as the front end reads them.

export type ItemKind = "tools" | "resources" | "templates" | "prompts";
export type ServerStatus = "connecting" | "connected" | "degraded" | "error" | "disconnected";
export type AuthKind = "none" | "bearer" | "oauth";

export type StdioTransport = { transport: "stdio"; command: string; args: string[]; envKeys: string[] };
export type HttpTransport = {
  transport: "http";
  url: string;
  auth: AuthKind;
  headerNames: string[];
  passthroughHeaders: string[];
};
export type TransportConfig = StdioTransport | HttpTransport;
export type ServerConfig = { id: string; name: string } & TransportConfig;

export interface SecretsInput {
  bearerToken?: string | null;
  headers?: Record<string, string>;
  env?: Record<string, string>;
  oauthFlowId?: string | null;
}

export interface SavedInput {
  id: string;
  serverId: string;
  kind: ItemKind;
  item: string;
  name: string;
  argsJson: string;
  createdMs: number;
}

export interface FlagIncludes {
  description: boolean;
  schema: boolean;
  input: boolean;
  response: boolean;
}

export interface Flag {
  serverId: string;
  kind: ItemKind;
  item: string;
  note: string;
  includes: FlagIncludes;
  inputSnapshot?: string | null;
  responseSnapshot?: string | null;
}

export type Theme = "auto" | "light" | "dark";
export type LineSpacing = "compact" | "normal" | "relaxed";

export interface UiPrefs {
  contextBudgetTokens: number;
  railCollapsed: boolean;
  explorerCollapsed: boolean;
  fitWidth: boolean;
  theme: Theme;
  textScale: number;
  lineSpacing: LineSpacing;
  autoUpdate: boolean;
  reconnectOnLaunch: boolean;
  crashReports: boolean;
  analytics: boolean;
}

export interface ProxyConfig {
  hostMode: "loopback" | "any" | "custom";
  customHost: string;
  port: number;
  auth: "none" | "bearer";
}

export interface AutoRestoreConfig {
  autoConnectServers: string[];
  autoStartProxy: boolean;
}

export interface PromptArgument {
  name: string;
  description?: string;
  required?: boolean;
}

export interface CatalogItem {
  name: string;
  description?: string;
  tokens: number;
  inputSchema?: Record<string, unknown>;
  uri?: string;
  mimeType?: string;
  uriTemplate?: string;
  arguments?: PromptArgument[];
}

export type PerKindTokens = Record<ItemKind, number>;

export interface Catalog {
  tools: CatalogItem[];
  resources: CatalogItem[];
  templates: CatalogItem[];
  prompts: CatalogItem[];
  totalTokens: number;
  perKindTokens: PerKindTokens;
  warnings?: { kind: ItemKind; message: string }[];
}

export interface ProxyEndpoint {
  serverId: string | null;
  name: string;
  slug: string;
  path: string;
  status: string;
  transportLabel: string | null;
}

export interface ProxyStatus {
  running: boolean;
  host: string;
  port: number;
  config: ProxyConfig;
  endpoints: ProxyEndpoint[];
  tokenMasked: string | null;
  clients: string[];
}

export interface ProxyFlow {
  id: number;
  tsMs: number;
  serverId: string | null;
  serverName: string;
  slug: string;
  client: string;
  method: string;
  status: number;
  ms: number;
  timing: [number, number, number];
  tokens: number;
  direction: "in" | "out";
}

export interface ProxyFlowDetail extends ProxyFlow {
  reqJson: string;
  resJson: string;
}

export interface OAuthStartReply {
  flowId: string;
  authUrl: string;
}

export interface AppInfo {
  name: string;
  version: string;
  platform: string;
  arch: string;
}

/** The answers of tool calls, resource reads and prompt gets, as the protocol library writes them. */
export type McpResult = Record<string, unknown>;

export interface ServerHealth {
  latencyMs: number;
  lastSyncedMs: number;
}

export interface RunProgress {
  progress: number;
  total?: number;
  message?: string;
}

export type UpdatePhase =
  | "idle"
  | "checking"
  | "available"
  | "up-to-date"
  | "downloading"
  | "installed"
  | "error";

export interface UpdateStatus {
  phase: UpdatePhase;
  version: string | null;
  progress: number | null;
}
