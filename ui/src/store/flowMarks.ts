// The clear marks of the captured-flow view: flows at or below a mark are hidden, not deleted.
import type { ProxyFlow } from "../bridge/types";

export interface ClearMarks {
  flowClearedAllId: number;
  flowClearedServerId: Record<string, number>;
}

/** Hidden by the all-flows mark, or by its own server's mark (a flow without server looks up ""). */
export function isFlowHidden(flow: Pick<ProxyFlow, "id" | "serverId">, marks: ClearMarks): boolean {
  if (flow.id <= marks.flowClearedAllId) return true;
  const key = flow.serverId ?? "";
  const mark = Object.hasOwn(marks.flowClearedServerId, key) ? marks.flowClearedServerId[key] : 0;
  return flow.id <= mark;
}

/** Highest flow id, 0 for none. */
export function highestFlowId(flows: ProxyFlow[]): number {
  return flows.reduce((top, flow) => Math.max(top, flow.id), 0);
}
