// The proxy view and status as the core reports them, captured flows, preferences, the settings
// dialog, and the start-up load of the flags.
import { BackendApi } from "../bridge/backendApi";
import type { ProxyFlow, ProxyStatus, UiPrefs } from "../bridge/types";
import { FLOW_LIMIT, type AppStoreState, type SettingsTab } from "./initialState";
import { keptFullToken } from "./proxyToken";
import type { StoreGet, StoreSet } from "./storeTypes";

export interface ViewActions {
  openProxy(): Promise<void>;
  closeProxy(): void;
  loadProxyStatus(): Promise<void>;
  mergeProxyStatus(status: ProxyStatus): void;
  appendFlow(flow: ProxyFlow): void;
  loadUiPrefs(): Promise<void>;
  setUiPrefs(partial: Partial<UiPrefs>): void;
  openSettings(tab?: SettingsTab): void;
  closeSettings(): void;
  loadFlags(): Promise<void>;
}

function lastFlows(flows: ProxyFlow[]): ProxyFlow[] {
  return flows.length > FLOW_LIMIT ? flows.slice(flows.length - FLOW_LIMIT) : flows;
}

type ViewSlice = AppStoreState & ViewActions;

export function createViewActions(set: StoreSet<ViewSlice>, get: StoreGet<ViewSlice>): ViewActions {
  return {
    async openProxy() {
      set({ proxyOpen: true });
      try {
        const [status, flows] = await Promise.all([BackendApi.proxyStatus(), BackendApi.proxyFlows()]);
        get().mergeProxyStatus(status);
        set({ flows: lastFlows(flows) });
      } catch {
        // The view opens with what it had; live events fill it in.
      }
    },

    closeProxy() {
      set({ proxyOpen: false });
    },

    async loadProxyStatus() {
      const status = await BackendApi.proxyStatus();
      get().mergeProxyStatus(status);
    },

    mergeProxyStatus(status) {
      set((state) => ({
        proxyStatus: status,
        proxyFullToken: keptFullToken(state.proxyFullToken, state.proxyStatus, status),
      }));
    },

    appendFlow(flow) {
      set((state) => ({ flows: lastFlows([...state.flows, flow]) }));
    },

    async loadUiPrefs() {
      const uiPrefs = await BackendApi.uiPrefs();
      set({ uiPrefs });
    },

    setUiPrefs(partial) {
      const merged = { ...get().uiPrefs, ...partial };
      set({ uiPrefs: merged });
      BackendApi.uiSetPrefs(merged).catch(() => undefined);
    },

    openSettings(tab) {
      set({ settingsOpen: true, settingsTab: tab });
    },

    closeSettings() {
      set({ settingsOpen: false });
    },

    async loadFlags() {
      const flags = await BackendApi.flagsList();
      set({ flags });
    },
  };
}
