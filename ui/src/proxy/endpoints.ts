// Keys, scopes, addresses and dot colours of the proxy's endpoints.
import type { ProxyEndpoint, ProxyStatus, ServerStatus } from "../bridge/types";
import { statusDotColour } from "../lib/catalogKinds";
import { serverStatus } from "../store/selectors";


export const DIM_DOT = "var(--color-dim)";
export const OK_DOT = "var(--color-ok)";

export function endpointKey(endpoint: ProxyEndpoint): string {
  return endpoint.serverId === null ? "aggregate" : endpoint.slug;
}

export function endpointScope(endpoint: ProxyEndpoint): string {
  return endpoint.serverId ?? "all";
}

export function endpointUrl(status: Pick<ProxyStatus, "host" | "port">, path: string): string {
  return `http://${status.host}:${status.port}${path}`;
}

export function endpointDotColor(
  endpoint: ProxyEndpoint,
  running: boolean,
  statuses: Record<string, ServerStatus>,
): string {
  if (!running) return DIM_DOT;
  if (endpoint.serverId === null) return OK_DOT;
  return statusDotColour(serverStatus({ statuses }, endpoint.serverId));
}

/** The endpoint a scope names; none for "all". */
export function scopeEndpoint(status: ProxyStatus | null, scope: string): ProxyEndpoint | undefined {
  if (scope === "all" || !status) return undefined;
  return status.endpoints.find((endpoint) => endpoint.serverId === scope);
}

export function serverEndpoints(status: ProxyStatus | null): ProxyEndpoint[] {
  return status ? status.endpoints.filter((endpoint) => endpoint.serverId !== null) : [];
}

export function transportText(label: string | null): string | null {
  if (label === null) return null;
  return label.toLowerCase().startsWith("http") ? "HTTP" : label;
}
