// Pure reads of captured flows: clock text, status tone, hiding by the clear marks, filtering,
// and the route line shared by the list and the detail.
import type { ProxyFlow } from "../bridge/types";
import { isFlowHidden, type ClearMarks } from "../store/flowMarks";

export type Tone = "ok" | "warn" | "danger";

const twoDigits = (n: number) => String(n).padStart(2, "0");

/** Local hour, minute and second, each two digits: "09:05:03". */
export function formatClockTime(tsMs: number): string {
  const at = new Date(tsMs);
  return [at.getHours(), at.getMinutes(), at.getSeconds()].map(twoDigits).join(":");
}

/** Below 400 ok, below 500 warning, else danger. */
export function statusTone(status: number): Tone {
  if (status < 400) return "ok";
  if (status < 500) return "warn";
  return "danger";
}

export const TONE_CHIP: Record<Tone, string> = {
  ok: "bg-ok-tint text-ok",
  warn: "bg-warn-tint text-warn",
  danger: "bg-danger-tint text-danger",
};

/** The flows of a scope ("all" or a server id) that no clear mark hides. */
export function visibleFlows(flows: ProxyFlow[], scope: string, marks: ClearMarks): ProxyFlow[] {
  return flows.filter((flow) => (scope === "all" || flow.serverId === scope) && !isFlowHidden(flow, marks));
}

/** Whether something in the scope has been cleared. */
export function scopeCleared(scope: string, marks: ClearMarks): boolean {
  if (marks.flowClearedAllId > 0) return true;
  if (scope === "all") return false;
  return (Object.hasOwn(marks.flowClearedServerId, scope) ? marks.flowClearedServerId[scope] : 0) > 0;
}

export function flowMatchesFilter(flow: ProxyFlow, filter: string): boolean {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return true;
  return (
    [flow.method, flow.client, flow.serverName].some((text) => text.toLowerCase().includes(needle)) ||
    String(flow.status).includes(needle)
  );
}

/** Who sent and who received, in the direction of the request. */
export function routeEnds(flow: Pick<ProxyFlow, "direction" | "serverName" | "client">): [string, string] {
  return flow.direction === "out" ? [flow.serverName, flow.client] : [flow.client, flow.serverName];
}
