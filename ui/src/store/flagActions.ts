// Flag edits: optimistic in the store, sent to the core at once, rolled back when the core refuses.
// Snapshot refreshes are written 500 ms after the last refresh of a flag.
import { BackendApi } from "../bridge/backendApi";
import type { Flag, FlagIncludes, ItemKind } from "../bridge/types";
import { capSnapshot, findFlag, flagKey, resultSnapshotText, sameFlag, type IncludeField } from "./flagRecords";
import type { AppStoreState } from "./initialState";
import type { StoreGet, StoreSet } from "./storeTypes";

/** How long snapshot and note writes wait after the last change. */
export const FLAG_WRITE_DELAY_MS = 500;

export interface SnapshotPatch {
  input?: string | null;
  response?: string | null;
}

export interface FlagActions {
  setFlag(serverId: string, kind: ItemKind, item: string, note: string): Promise<void>;
  clearFlag(serverId: string, kind: ItemKind, item: string): Promise<void>;
  clearAllFlags(): Promise<void>;
  setCurrentInput(text: string | null): void;
  toggleInclude(field: IncludeField): Promise<void>;
  refreshFlagSnapshots(serverId: string, kind: ItemKind, item: string, patch: SnapshotPatch): void;
}

// At most one pending snapshot write per flag, for the page's lifetime.
const snapshotTimers = new Map<string, ReturnType<typeof setTimeout>>();

function withSnapshots(flag: Flag, includes: FlagIncludes, input: string | undefined, response: string | undefined): Flag {
  const next: Flag = { ...flag, includes };
  delete next.inputSnapshot;
  delete next.responseSnapshot;
  if (input !== undefined) next.inputSnapshot = input;
  if (response !== undefined) next.responseSnapshot = response;
  return next;
}

function cappedOrAbsent(value: string | null | undefined): string | undefined {
  return value === null || value === undefined ? undefined : capSnapshot(value);
}

export function createFlagActions(set: StoreSet<AppStoreState>, get: StoreGet<AppStoreState>): FlagActions {
  /** Applies an edit at once and sends its command; a refusal restores the list held before. */
  async function optimistic(next: Flag[], send: () => Promise<unknown>): Promise<void> {
    const before = get().flags;
    set({ flags: next });
    try {
      await send();
    } catch {
      set({ flags: before });
    }
  }

  return {
    setFlag(serverId, kind, item, note) {
      const flags = get().flags;
      const next = findFlag(flags, serverId, kind, item)
        ? flags.map((flag) => (sameFlag(flag, serverId, kind, item) ? { ...flag, note } : flag))
        : [
            ...flags,
            { serverId, kind, item, note, includes: { description: false, schema: false, input: false, response: false } },
          ];
      return optimistic(next, () => BackendApi.flagSet(serverId, kind, item, note));
    },

    clearFlag(serverId, kind, item) {
      const next = get().flags.filter((flag) => !sameFlag(flag, serverId, kind, item));
      return optimistic(next, () => BackendApi.flagClear(serverId, kind, item));
    },

    clearAllFlags() {
      return optimistic([], () => BackendApi.flagsClearAll());
    },

    setCurrentInput(text) {
      set({ currentInput: text });
    },

    async toggleInclude(field) {
      const { selectedServerId, selectedItem, flags, currentInput, result } = get();
      if (!selectedServerId || !selectedItem) return;
      const { kind, name } = selectedItem;
      const flag = findFlag(flags, selectedServerId, kind, name);
      if (!flag) return;
      const includes = { ...flag.includes, [field]: !flag.includes[field] };
      let input = flag.inputSnapshot ?? undefined;
      let response = flag.responseSnapshot ?? undefined;
      if (field === "input") input = includes.input && currentInput !== null ? capSnapshot(currentInput) : undefined;
      if (field === "response") response = includes.response ? resultSnapshotText(result) : undefined;
      const next = flags.map((f) => (sameFlag(f, selectedServerId, kind, name) ? withSnapshots(f, includes, input, response) : f));
      await optimistic(next, () => BackendApi.flagSetIncludes(selectedServerId, kind, name, includes, input, response));
    },

    refreshFlagSnapshots(serverId, kind, item, patch) {
      const flags = get().flags;
      if (!findFlag(flags, serverId, kind, item)) return;
      set({
        flags: flags.map((flag) => {
          if (!sameFlag(flag, serverId, kind, item)) return flag;
          const input = "input" in patch ? cappedOrAbsent(patch.input) : (flag.inputSnapshot ?? undefined);
          const response = "response" in patch ? cappedOrAbsent(patch.response) : (flag.responseSnapshot ?? undefined);
          return withSnapshots(flag, flag.includes, input, response);
        }),
      });
      const key = flagKey(serverId, kind, item);
      clearTimeout(snapshotTimers.get(key));
      snapshotTimers.set(
        key,
        setTimeout(() => {
          snapshotTimers.delete(key);
          const current = findFlag(get().flags, serverId, kind, item);
          if (!current) return;
          BackendApi.flagSetIncludes(
            serverId,
            kind,
            item,
            current.includes,
            current.inputSnapshot,
            current.responseSnapshot,
          ).catch(() => undefined);
        }, FLAG_WRITE_DELAY_MS),
      );
    },
  };
}
