// Servers, their connections, statuses and catalogs, and what the window has selected.
import { BackendApi } from "../bridge/backendApi";
import { errorText } from "../bridge/shell";
import type {
  ItemKind,
  RunProgress,
  SecretsInput,
  ServerConfig,
  ServerHealth,
  ServerStatus,
  TransportConfig,
} from "../bridge/types";
import { withoutKey } from "./selectors";
import type { AppStoreState } from "./initialState";
import type { StoreGet, StoreSet } from "./storeTypes";
import type { ViewActions } from "./viewActions";

export interface ServerActions {
  loadServers(): Promise<void>;
  restoreSession(): Promise<void>;
  addServer(name: string, transport: TransportConfig, secrets: SecretsInput): Promise<ServerConfig>;
  updateServer(config: ServerConfig, secrets: SecretsInput): Promise<void>;
  deleteServer(id: string): Promise<void>;
  connect(id: string): Promise<void>;
  disconnect(id: string): Promise<void>;
  selectServer(id: string | null): void;
  setKind(kind: ItemKind): void;
  setFilter(text: string): void;
  selectItem(kind: ItemKind, name: string): void;
  loadSavedInputs(): Promise<void>;
  refetchCatalog(id: string): Promise<void>;
  setStatus(id: string, status: ServerStatus, transport?: string, detail?: string): void;
  setHealth(id: string, health: ServerHealth): void;
  setProgress(token: string, progress: RunProgress): void;
}

type ServerSlice = AppStoreState & ServerActions & Pick<ViewActions, "mergeProxyStatus">;

export function createServerActions(set: StoreSet<ServerSlice>, get: StoreGet<ServerSlice>): ServerActions {
  return {
    async loadServers() {
      const servers = await BackendApi.serversList();
      set({ servers });
    },

    async restoreSession() {
      try {
        const record = await BackendApi.autoRestoreGet();
        const known = new Set(get().servers.map((server) => server.id));
        const ids = record.autoConnectServers.filter((id) => known.has(id));
        await Promise.allSettled(ids.map((id) => get().connect(id)));
        if (record.autoStartProxy) {
          const status = await BackendApi.proxyStart();
          get().mergeProxyStatus(status);
        }
      } catch {
        // Restoring is a convenience: whatever fails, the window starts as it is.
      }
    },

    async addServer(name, transport, secrets) {
      const server = await BackendApi.serverAdd(name, transport, secrets);
      set((state) => ({ servers: [...state.servers, server], selectedServerId: server.id }));
      void get().connect(server.id);
      return server;
    },

    async updateServer(config, secrets) {
      await BackendApi.serverUpdate(config, secrets);
      set((state) => {
        const selected = state.selectedServerId === config.id;
        return {
          catalogs: withoutKey(state.catalogs, config.id),
          transportLabels: withoutKey(state.transportLabels, config.id),
          health: withoutKey(state.health, config.id),
          servers: state.servers.map((server) => (server.id === config.id ? config : server)),
          statuses: { ...state.statuses, [config.id]: "disconnected" },
          ...(selected ? { selectedItem: null, savedInputs: [], result: null, resultError: null } : {}),
        };
      });
      void get().connect(config.id);
    },

    async deleteServer(id) {
      await BackendApi.serverDelete(id);
      const noted = get().flags.filter((flag) => flag.serverId === id);
      set((state) => {
        const selected = state.selectedServerId === id;
        return {
          servers: state.servers.filter((server) => server.id !== id),
          statuses: withoutKey(state.statuses, id),
          serverErrors: withoutKey(state.serverErrors, id),
          catalogs: withoutKey(state.catalogs, id),
          transportLabels: withoutKey(state.transportLabels, id),
          health: withoutKey(state.health, id),
          flags: state.flags.filter((flag) => flag.serverId !== id),
          ...(selected
            ? { selectedServerId: null, selectedItem: null, result: null, resultError: null, savedInputs: [] }
            : {}),
        };
      });
      await Promise.allSettled(
        noted.map((flag) => BackendApi.flagClear(flag.serverId, flag.kind, flag.item)),
      );
    },

    async connect(id) {
      try {
        await BackendApi.serverConnect(id);
      } catch (error) {
        get().setStatus(id, "error", undefined, errorText(error));
        return;
      }
      try {
        const catalog = await BackendApi.serverCatalog(id);
        set((state) => ({ catalogs: { ...state.catalogs, [id]: catalog } }));
      } catch (error) {
        get().setStatus(id, "error", undefined, errorText(error));
      }
    },

    async disconnect(id) {
      await BackendApi.serverDisconnect(id);
      get().setStatus(id, "disconnected");
    },

    selectServer(id) {
      set({
        selectedServerId: id,
        selectedKind: "tools",
        filter: "",
        selectedItem: null,
        result: null,
        resultError: null,
        currentInput: null,
        savedInputs: [],
        proxyOpen: false,
      });
    },

    setKind(kind) {
      set({ selectedKind: kind, filter: "" });
    },

    setFilter(text) {
      set({ filter: text });
    },

    selectItem(kind, name) {
      set({ selectedItem: { kind, name }, savedInputs: [], result: null, resultError: null, currentInput: null });
      get()
        .loadSavedInputs()
        .catch(() => undefined);
    },

    async loadSavedInputs() {
      const { selectedServerId: serverId, selectedItem: item } = get();
      if (!serverId || !item || (item.kind !== "tools" && item.kind !== "prompts")) {
        set({ savedInputs: [] });
        return;
      }
      const inputs = await BackendApi.inputsList(serverId, item.kind, item.name);
      const now = get();
      // An answer for an earlier selection arrives late: drop it.
      if (
        now.selectedServerId === serverId &&
        now.selectedItem?.kind === item.kind &&
        now.selectedItem.name === item.name
      ) {
        set({ savedInputs: inputs });
      }
    },

    async refetchCatalog(id) {
      try {
        const catalog = await BackendApi.serverCatalog(id);
        set((state) => ({ catalogs: { ...state.catalogs, [id]: catalog } }));
      } catch {
        // The old catalog stays until a later listing succeeds.
      }
    },

    setStatus(id, status, transport, detail) {
      set((state) => {
        let serverErrors = state.serverErrors;
        if (status === "error" || status === "degraded") {
          if (detail !== undefined) serverErrors = { ...serverErrors, [id]: detail };
        } else {
          serverErrors = withoutKey(serverErrors, id);
        }
        return {
          statuses: { ...state.statuses, [id]: status },
          serverErrors,
          ...(transport !== undefined ? { transportLabels: { ...state.transportLabels, [id]: transport } } : {}),
        };
      });
    },

    setHealth(id, health) {
      set((state) => ({ health: { ...state.health, [id]: health } }));
    },

    setProgress(token, progress) {
      if (token !== get().activeRunToken) return;
      set((state) => ({ progress: { ...state.progress, [token]: progress } }));
    },
  };
}
