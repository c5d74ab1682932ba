// What the root component does once the page is up: the loads in their order, the six window
// events, and the periodic update check.
import { listen, type Unlisten } from "../bridge/shell";
import type { ItemKind, ProxyFlow, ServerStatus } from "../bridge/types";
import type { AppStore } from "../store/appStore";

type Store = { getState(): AppStore };

let startupBegun = false;

/** Lets tests run the start-up again as a fresh page load would. */
export function resetStartupGuard(): void {
  startupBegun = false;
}

/**
 * Loads servers and preferences together and the flags beside them; once both of the first have
 * loaded, restores the session and checks for an update as the preferences say. Runs once per page:
 * strict mode's second run of the effect does nothing. Load failures are left unhandled on purpose,
 * so the page-wide reporter reports them.
 */
export function runStartup(store: Store): void {
  if (startupBegun) return;
  startupBegun = true;
  const state = store.getState();
  const loads = Promise.all([state.loadServers(), state.loadUiPrefs()]);
  void state.loadFlags();
  void loads.then(() => {
    const { uiPrefs, restoreSession, checkForUpdate } = store.getState();
    if (uiPrefs.reconnectOnLaunch) void restoreSession();
    if (uiPrefs.autoUpdate) void checkForUpdate({ silent: true });
  });
}

interface StatusPayload {
  id: string;
  status: ServerStatus;
  transport?: string | null;
  detail?: string | null;
}
interface HealthPayload {
  id: string;
  latencyMs: number;
  lastSyncedMs: number;
}
interface ProgressPayload {
  id: string;
  token: string;
  progress: number;
  total?: number | null;
  message?: string | null;
}
interface CatalogChangedPayload {
  id: string;
  kind: ItemKind;
}

const present = <T>(value: T | null | undefined): T | undefined => (value == null ? undefined : value);

/**
 * Subscribes the six window events. A burst of catalog changes for one server becomes one refetch
 * `catalogDelayMs` after its last event. Returns the function that removes every subscription and
 * clears the pending refetch timers.
 */
export function subscribeWindowEvents(store: Store, catalogDelayMs = 500): () => void {
  const catalogRefetchTimers = new Map<string, ReturnType<typeof setTimeout>>();
  const unlisteners: Unlisten[] = [];
  let stopped = false;

  const subscribe = <T>(event: string, handler: (payload: T) => void) => {
    listen<T>(event, handler).then(
      (unlisten) => (stopped ? unlisten() : unlisteners.push(unlisten)),
      () => undefined,
    );
  };

  subscribe<StatusPayload>("server-status", (p) =>
    store.getState().setStatus(p.id, p.status, present(p.transport), present(p.detail)),
  );
  subscribe<HealthPayload>("server-health", (p) =>
    store.getState().setHealth(p.id, { latencyMs: p.latencyMs, lastSyncedMs: p.lastSyncedMs }),
  );
  subscribe<ProgressPayload>("server-progress", (p) =>
    store.getState().setProgress(p.token, {
      progress: p.progress,
      ...(p.total != null ? { total: p.total } : {}),
      ...(p.message != null ? { message: p.message } : {}),
    }),
  );
  subscribe<CatalogChangedPayload>("server-catalog-changed", (p) => {
    const pending = catalogRefetchTimers.get(p.id);
    if (pending !== undefined) clearTimeout(pending);
    catalogRefetchTimers.set(
      p.id,
      setTimeout(() => {
        catalogRefetchTimers.delete(p.id);
        void store.getState().refetchCatalog(p.id);
      }, catalogDelayMs),
    );
  });
  subscribe<unknown>("proxy-status", () => {
    store
      .getState()
      .loadProxyStatus()
      .catch(() => undefined);
  });
  subscribe<ProxyFlow>("proxy-flow", (flow) => store.getState().appendFlow(flow));

  return () => {
    stopped = true;
    for (const unlisten of unlisteners.splice(0)) unlisten();
    for (const timer of catalogRefetchTimers.values()) clearTimeout(timer);
    catalogRefetchTimers.clear();
  };
}

export const UPDATE_CHECK_INTERVAL_MS = 21_600_000;

/** Every interval, a silent update check while auto-update is on and no update is under way. */
export function startUpdateTimer(store: Store, intervalMs = UPDATE_CHECK_INTERVAL_MS): () => void {
  const timer = setInterval(() => {
    const { uiPrefs, updateStatus, checkForUpdate } = store.getState();
    const busy = ["checking", "downloading", "available"].includes(updateStatus.phase);
    if (uiPrefs.autoUpdate && !busy) void checkForUpdate({ silent: true });
  }, intervalMs);
  return () => clearInterval(timer);
}
