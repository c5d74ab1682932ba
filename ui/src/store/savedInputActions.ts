// Saving, renaming and deleting the selected item's saved inputs; each change reloads the list.
// The inputs of another item (a captured call's tool) are read and changed for the screen that
// shows them, which keeps its own list.
import { BackendApi } from "../bridge/backendApi";
import type { ItemKind, SavedInput } from "../bridge/types";
import type { AppStoreState } from "./initialState";
import type { ServerActions } from "./serverActions";
import type { StoreGet, StoreSet } from "./storeTypes";

export interface SavedInputActions {
  saveInput(name: string, argsJson: string): Promise<void>;
  renameInput(id: string, name: string): Promise<void>;
  deleteInput(id: string): Promise<void>;
  listItemInputs(serverId: string, kind: ItemKind, item: string): Promise<SavedInput[]>;
  saveItemInput(serverId: string, kind: ItemKind, item: string, name: string, argsJson: string): Promise<void>;
  renameItemInput(id: string, name: string): Promise<void>;
  deleteItemInput(id: string): Promise<void>;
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
    listItemInputs: (serverId, kind, item) => BackendApi.inputsList(serverId, kind, item),
    async saveItemInput(serverId, kind, item, name, argsJson) {
      await BackendApi.inputSave(serverId, kind, item, name, argsJson);
    },
    async renameItemInput(id, name) {
      await BackendApi.inputRename(id, name);
    },
    async deleteItemInput(id) {
      await BackendApi.inputDelete(id);
    },
  };
}
