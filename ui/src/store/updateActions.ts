// The self-update part of the store: check, install with progress, relaunch, dismiss.
import { checkUpdate, installWithProgress, relaunchApp, type UpdateHandle } from "../bridge/updater";
import type { AppStoreState } from "./initialState";
import type { StoreGet, StoreSet } from "./storeTypes";

/** The update found by the last check; none when that check found nothing or failed. */
let pendingUpdate: UpdateHandle | null = null;

export function pendingUpdateHandle(): UpdateHandle | null {
  return pendingUpdate;
}

export interface UpdateActions {
  checkForUpdate(options?: { silent?: boolean }): Promise<void>;
  installUpdate(): Promise<void>;
  restartForUpdate(): Promise<void>;
  dismissUpdateBanner(): void;
}

export function createUpdateActions(set: StoreSet<AppStoreState>, get: StoreGet<AppStoreState>): UpdateActions {
  return {
    async checkForUpdate(options) {
      const silent = options?.silent ?? false;
      set({ updateStatus: { phase: "checking", version: null, progress: null } });
      try {
        const found = await checkUpdate();
        pendingUpdate = found;
        set({
          updateStatus: found
            ? { phase: "available", version: found.version, progress: null }
            : { phase: silent ? "idle" : "up-to-date", version: null, progress: null },
        });
      } catch {
        pendingUpdate = null;
        set({ updateStatus: { phase: silent ? "idle" : "error", version: null, progress: null } });
      }
    },

    async installUpdate() {
      const update = pendingUpdate;
      if (!update) return;
      const version = update.version;
      set({ updateStatus: { phase: "downloading", version, progress: null }, settingsOpen: false });
      try {
        await installWithProgress(update, (fraction) =>
          set({ updateStatus: { phase: "downloading", version, progress: fraction } }),
        );
      } catch {
        set({ updateStatus: { phase: "error", version: null, progress: null } });
        return;
      }
      set({ updateStatus: { phase: "installed", version, progress: null } });
      await relaunchApp().catch(() => undefined);
    },

    async restartForUpdate() {
      await relaunchApp().catch(() => undefined);
    },

    dismissUpdateBanner() {
      set({ dismissedUpdateVersion: get().updateStatus.version });
    },
  };
}
