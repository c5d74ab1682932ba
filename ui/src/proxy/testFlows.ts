// Small flow records for the proxy screens' tests.
import type { ProxyFlow, ProxyStatus } from "../bridge/types";

export function flow(id: number, extra: Partial<ProxyFlow> = {}): ProxyFlow {
  return {
    id,
    tsMs: Date.now(),
    serverId: "s1",
    serverName: "alpha",
    slug: "alpha",
    client: "claude",
    method: "tools/call echo",
    status: 200,
    ms: 12,
    timing: [1, 10, 1],
    tokens: 0,
    direction: "in",
    ...extra,
  };
}

export function proxyStatus(extra: Partial<ProxyStatus> = {}): ProxyStatus {
  return {
    running: true,
    host: "127.0.0.1",
    port: 7777,
    config: { hostMode: "loopback", customHost: "", port: 7777, auth: "bearer" },
    endpoints: [
      { serverId: null, name: "All servers", slug: "all", path: "/mcp/", status: "connected", transportLabel: null },
      { serverId: "s1", name: "alpha", slug: "alpha", path: "/mcp/alpha/", status: "connected", transportLabel: "http" },
      { serverId: "s2", name: "beta", slug: "beta", path: "/mcp/beta/", status: "connected", transportLabel: "stdio" },
    ],
    tokenMasked: "mcp_kv_…abcd",
    clients: [],
    ...extra,
  };
}
