// Driving the local proxy: start, stop, configuration (latest request wins) and the access token.
import { BackendApi } from "../bridge/backendApi";
import type { ProxyConfig } from "../bridge/types";
import type { AppStoreState } from "./initialState";
import type { StoreGet, StoreSet } from "./storeTypes";
import type { ViewActions } from "./viewActions";

export interface ProxyActions {
  startProxy(): Promise<void>;
  stopProxy(): Promise<void>;
  setProxyConfig(config: ProxyConfig): Promise<void>;
  regenerateToken(): Promise<string>;
  revealProxyToken(): Promise<string | null>;
}

let latestConfigRequest = 0;
let revealInFlight: Promise<void> | null = null;

type ProxySlice = AppStoreState & Pick<ViewActions, "mergeProxyStatus" | "loadProxyStatus">;

export function createProxyActions(set: StoreSet<ProxySlice>, get: StoreGet<ProxySlice>): ProxyActions {
  return {
    async startProxy() {
      get().mergeProxyStatus(await BackendApi.proxyStart());
    },

    async stopProxy() {
      get().mergeProxyStatus(await BackendApi.proxyStop());
    },

    async setProxyConfig(config) {
      latestConfigRequest += 1;
      const request = latestConfigRequest;
      const status = await BackendApi.proxySetConfig(config);
      if (request === latestConfigRequest) get().mergeProxyStatus(status);
    },

    async regenerateToken() {
      const token = await BackendApi.proxyTokenRegenerate();
      set({ proxyFullToken: token });
      get().loadProxyStatus().catch(() => undefined);
      return token;
    },

    async revealProxyToken() {
      if (get().proxyFullToken !== null) return get().proxyFullToken;
      if (revealInFlight === null) {
        revealInFlight = BackendApi.proxyTokenReveal()
          .then((token) => {
            if (get().proxyFullToken === null) set({ proxyFullToken: token });
          })
          .finally(() => {
            revealInFlight = null;
          });
      }
      await revealInFlight;
      return get().proxyFullToken;
    },
  };
}
