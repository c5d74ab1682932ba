// Running the selected item once: one run at a time for the whole window, tool calls carrying a
// fresh run token that the core uses for progress and cancellation.
import { BackendApi } from "../bridge/backendApi";
import { errorText } from "../bridge/shell";
import type { McpResult } from "../bridge/types";
import type { AppStoreState, PendingArgs } from "./initialState";
import { lookup, withoutKey } from "./selectors";
import type { StoreGet, StoreSet } from "./storeTypes";

export const RUN_CANCELLED = "Run cancelled.";

export interface RunActions {
  /** Runs the selected item with an arguments text (a URI for templates); never fails. */
  runSelected(argsText: string): Promise<void>;
  cancelRun(): Promise<void>;
  setPendingArgs(record: PendingArgs | null): void;
}

/** A tool failure that mentions cancelling reads the same whoever ended the call. */
export function toolRunErrorText(error: unknown): string {
  const text = errorText(error);
  return text.toLowerCase().includes("cancel") ? RUN_CANCELLED : text;
}

function selectionKey(state: Pick<AppStoreState, "selectedServerId" | "selectedItem">): string {
  const { selectedServerId, selectedItem } = state;
  return JSON.stringify([selectedServerId, selectedItem?.kind, selectedItem?.name]);
}

export function createRunActions(set: StoreSet<AppStoreState>, get: StoreGet<AppStoreState>): RunActions {
  /** The command to send for the selection, or nothing when there is nothing runnable. */
  function planRun(argsText: string): { token: string | null; send: () => Promise<McpResult> } | null {
    const { selectedServerId: id, selectedItem: item, catalogs } = get();
    if (!id || !item) return null;
    switch (item.kind) {
      case "tools": {
        const token = crypto.randomUUID();
        return { token, send: () => BackendApi.toolCall(id, item.name, argsText, token) };
      }
      case "prompts":
        return { token: null, send: () => BackendApi.promptGet(id, item.name, argsText) };
      case "resources": {
        const uri = lookup(catalogs, id)?.resources.find((entry) => entry.name === item.name)?.uri;
        if (uri === undefined) return null;
        return { token: null, send: () => BackendApi.resourceRead(id, uri) };
      }
      case "templates": {
        const uri = argsText.trim();
        if (uri === "") return null;
        return { token: null, send: () => BackendApi.resourceRead(id, uri) };
      }
    }
  }

  return {
    async runSelected(argsText) {
      if (get().running) return;
      const plan = planRun(argsText);
      if (!plan) return;
      const isTool = plan.token !== null;
      const ranFor = selectionKey(get());
      set({ running: true, resultError: null, activeRunToken: plan.token });
      // An answer that arrives after the user moved to another item is not that item's outcome.
      const stillSelected = () => selectionKey(get()) === ranFor;
      try {
        const result = await plan.send();
        if (stillSelected()) set({ result });
      } catch (error) {
        if (stillSelected()) set({ resultError: isTool ? toolRunErrorText(error) : errorText(error) });
      } finally {
        set((state) => ({
          progress: plan.token === null ? state.progress : withoutKey(state.progress, plan.token),
          running: false,
          activeRunToken: null,
        }));
      }
    },

    async cancelRun() {
      const token = get().activeRunToken;
      if (!token) return;
      try {
        await BackendApi.runCancel(token);
      } catch {
        // The run goes on until the core answers it; nothing to undo here.
      }
    },

    setPendingArgs(record) {
      set({ pendingArgs: record });
    },
  };
}
