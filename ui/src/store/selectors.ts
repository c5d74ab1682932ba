// Shared reads of the store.
import type { ServerStatus } from "../bridge/types";
import type { AppStoreState } from "./initialState";

/** A server's status word; a server without an entry is disconnected. */
export function serverStatus(state: Pick<AppStoreState, "statuses">, id: string): ServerStatus {
  return state.statuses[id] ?? "disconnected";
}

/** The entry of a per-server map, or undefined. */
export function lookup<T>(map: Record<string, T>, id: string | null | undefined): T | undefined {
  if (id == null || !Object.hasOwn(map, id)) return undefined;
  return map[id];
}

/** A copy of a map without one key. */
export function withoutKey<T>(map: Record<string, T>, id: string): Record<string, T> {
  if (!Object.hasOwn(map, id)) return map;
  const copy = { ...map };
  delete copy[id];
  return copy;
}
