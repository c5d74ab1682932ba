// The one application store. Screens read its keys and call its actions; feature screens add their
// own actions as further parts (see ui/README.md).
import { create } from "zustand";
import { initialAppState, type AppStoreState } from "./initialState";
import { createFlagActions, type FlagActions } from "./flagActions";
import { createSavedInputActions, type SavedInputActions } from "./savedInputActions";
import { createRunActions, type RunActions } from "./runActions";
import { createServerActions, type ServerActions } from "./serverActions";
import { createUpdateActions, type UpdateActions } from "./updateActions";
import { createViewActions, type ViewActions } from "./viewActions";
import { createProxyActions, type ProxyActions } from "./proxyActions";
import { createFlowActions, type FlowActions } from "./flowActions";
import { createServerEditorActions, type ServerEditorActions } from "./editorActions";
import { createAppActions, type AppActions } from "./appActions";

export type AppStore = AppStoreState &
  ServerActions &
  ViewActions &
  UpdateActions &
  FlagActions &
  SavedInputActions &
  RunActions &
  ProxyActions &
  FlowActions &
  ServerEditorActions &
  AppActions;

export const useAppStore = create<AppStore>()((set, get) => ({
  ...initialAppState(),
  ...createServerActions(set, get),
  ...createViewActions(set, get),
  ...createUpdateActions(set, get),
  ...createFlagActions(set, get),
  ...createSavedInputActions(set, get),
  ...createRunActions(set, get),
  ...createProxyActions(set, get),
  ...createFlowActions(set, get),
  ...createServerEditorActions(),
  ...createAppActions(),
}));

/** Puts every key back to its initial value, keeping the actions (used by tests). */
export function resetAppStore(): void {
  useAppStore.setState(initialAppState());
}

export type { AppStoreState, PendingArgs, SelectedItem, SettingsTab } from "./initialState";
export { defaultUiPrefs, FLOW_LIMIT, initialAppState } from "./initialState";
export { lookup, serverStatus } from "./selectors";
