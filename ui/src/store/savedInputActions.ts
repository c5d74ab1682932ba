// Saving, renaming and deleting the selected item's saved inputs; each change reloads the list.
import { BackendApi } from "../bridge/backendApi";
import type { StoreGet, StoreSet } from "./storeTypes";

export interface SavedInputActions {
  saveInput(name: string, argsJson: string): Promise<void>;
  renameInput(id: string, name: string): Promise<void>;
  deleteInput(id: string): Promise<void>;
}

export function createSavedInputActions(_set: StoreSet, get: StoreGet): SavedInputActions {
  return {
    async saveInput(name, argsJson) {
      const { selectedServerId, selectedItem } = get();
      if (!selectedServerId || !selectedItem) return;
      await BackendApi.inputSave(selectedServerId, selectedItem.kind, selectedItem.name, name, argsJson);
      await get().loadSavedInputs();
    },
    async renameInput(id, name) {
      await BackendApi.inputRename(id, name);
      await get().loadSavedInputs();
    },
    async deleteInput(id) {
      await BackendApi.inputDelete(id);
      await get().loadSavedInputs();
    },
  };
}
