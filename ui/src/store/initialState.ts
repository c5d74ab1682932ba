// The store's keys with their initial values: the core's defaults until the real values load.
import type {
  Catalog,
  Flag,
  ItemKind,
  McpResult,
  ProxyFlow,
  ProxyStatus,
  RunProgress,
  SavedInput,
  ServerConfig,
  ServerHealth,
  ServerStatus,
  UiPrefs,
  UpdateStatus,
} from "../bridge/types";

export type SettingsTab =
  | "General"
  | "Appearance"
  | "Application updates"
  | "Privacy"
  | "Support"
  | "About";

export interface SelectedItem {
  kind: ItemKind;
  name: string;
}

export interface PendingArgs {
  serverId: string;
  kind: ItemKind;
  name: string;
  argsJson: string;
}

export interface AppStoreState {
  servers: ServerConfig[];
  statuses: Record<string, ServerStatus>;
  serverErrors: Record<string, string>;
  catalogs: Record<string, Catalog>;
  transportLabels: Record<string, string>;
  health: Record<string, ServerHealth>;
  selectedServerId: string | null;
  selectedKind: ItemKind;
  filter: string;
  selectedItem: SelectedItem | null;
  uiPrefs: UiPrefs;
  updateStatus: UpdateStatus;
  dismissedUpdateVersion: string | null;
  savedInputs: SavedInput[];
  flags: Flag[];
  currentInput: string | null;
  settingsOpen: boolean;
  settingsTab: SettingsTab | undefined;
  result: McpResult | null;
  resultError: string | null;
  running: boolean;
  activeRunToken: string | null;
  progress: Record<string, RunProgress>;
  proxyOpen: boolean;
  proxyStatus: ProxyStatus | null;
  proxyFullToken: string | null;
  proxyScope: "all" | string;
  flows: ProxyFlow[];
  flowClearedAllId: number;
  flowClearedServerId: Record<string, number>;
  selectedFlowId: number | null;
  pendingArgs: PendingArgs | null;
}

export function defaultUiPrefs(): UiPrefs {
  return {
    contextBudgetTokens: 200000,
    railCollapsed: false,
    explorerCollapsed: false,
    fitWidth: true,
    theme: "auto",
    textScale: 100,
    lineSpacing: "normal",
    autoUpdate: true,
    reconnectOnLaunch: true,
    crashReports: true,
    analytics: false,
  };
}

/** The most flows the window keeps; the core's own log keeps the same number. */
export const FLOW_LIMIT = 500;

export function initialAppState(): AppStoreState {
  return {
    servers: [],
    statuses: {},
    serverErrors: {},
    catalogs: {},
    transportLabels: {},
    health: {},
    selectedServerId: null,
    selectedKind: "tools",
    filter: "",
    selectedItem: null,
    uiPrefs: defaultUiPrefs(),
    updateStatus: { phase: "idle", version: null, progress: null },
    dismissedUpdateVersion: null,
    savedInputs: [],
    flags: [],
    currentInput: null,
    settingsOpen: false,
    settingsTab: undefined,
    result: null,
    resultError: null,
    running: false,
    activeRunToken: null,
    progress: {},
    proxyOpen: false,
    proxyStatus: null,
    proxyFullToken: null,
    proxyScope: "all",
    flows: [],
    flowClearedAllId: 0,
    flowClearedServerId: {},
    selectedFlowId: null,
    pendingArgs: null,
  };
}
