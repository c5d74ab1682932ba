// The captured-flow view: scope, selection, the clear marks that hide flows without deleting them,
// and one flow's full detail.
import { BackendApi } from "../bridge/backendApi";
import type { ProxyFlowDetail } from "../bridge/types";
import { highestFlowId, isFlowHidden, type ClearMarks } from "./flowMarks";
import { FLOW_LIMIT, type AppStoreState } from "./initialState";
import type { StoreGet, StoreSet } from "./storeTypes";

export interface FlowActions {
  selectProxyScope(scope: string): void;
  selectFlow(id: number | null): void;
  clearFlows(): Promise<void>;
  clearAllFlow(): void;
  clearServerFlow(serverId: string): void;
  /** The flow's full request and response, or null when the core no longer holds it. */
  loadFlowDetail(id: number): Promise<ProxyFlowDetail | null>;
}

/** The selection, or null when the marks now hide the selected flow. */
function keptSelection(state: AppStoreState, marks: ClearMarks): number | null {
  const selected = state.flows.find((each) => each.id === state.selectedFlowId);
  if (selected && isFlowHidden(selected, marks)) return null;
  return state.selectedFlowId;
}

export function createFlowActions(set: StoreSet<AppStoreState>, get: StoreGet<AppStoreState>): FlowActions {
  return {
    selectProxyScope(scope) {
      set({ proxyScope: scope, selectedFlowId: null });
    },

    selectFlow(id) {
      set({ selectedFlowId: id });
    },

    async clearFlows() {
      const { flows, selectedFlowId } = get();
      set({ flows: [], selectedFlowId: null });
      try {
        await BackendApi.proxyClearFlows();
      } catch {
        const merged = [...flows, ...get().flows];
        set({ flows: merged.slice(Math.max(0, merged.length - FLOW_LIMIT)), selectedFlowId });
      }
    },

    clearAllFlow() {
      set((state) => {
        const marks = { flowClearedAllId: highestFlowId(state.flows), flowClearedServerId: state.flowClearedServerId };
        return { ...marks, selectedFlowId: keptSelection(state, marks) };
      });
    },

    clearServerFlow(serverId) {
      set((state) => {
        const marks = {
          flowClearedAllId: state.flowClearedAllId,
          flowClearedServerId: { ...state.flowClearedServerId, [serverId]: highestFlowId(state.flows) },
        };
        return { ...marks, selectedFlowId: keptSelection(state, marks) };
      });
    },

    loadFlowDetail(id) {
      return BackendApi.proxyFlowDetail(id);
    },
  };
}
