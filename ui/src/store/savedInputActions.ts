// Saving, renaming and deleting the selected item's saved inputs; each change reloads the list.
import { BackendApi } from "../bridge/backendApi";
import type { AppStoreState } from "./initialState";
import type { ServerActions } from "./serverActions";
import type { StoreGet, StoreSet } from "./storeTypes";

export interface SavedInputActions {
  saveInput(name: string, argsJson: string): Promise<void>;
  renameInput(id: string, name: string): Promise<void>;
  deleteInput(id: string): Promise<void>;
}

type SavedInputSlice = AppStoreState & Pick<ServerActions, "loadSavedInputs">;

export function createSavedInputActions(
  _set: StoreSet<SavedInputSlice>,
  get: StoreGet<SavedInputSlice>,
): SavedInputActions {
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
