// Small records for the store's tests.
import type { Catalog, Flag, ProxyFlow, ProxyStatus, ServerConfig } from "../bridge/types";

export function server(id: string): ServerConfig {
  return { id, name: `Server ${id}`, transport: "stdio", command: "node", args: [], envKeys: [] };
}

export function catalog(tools: [string, number][] = []): Catalog {
  const items = tools.map(([name, tokens]) => ({ name, tokens }));
  const sum = items.reduce((total, item) => total + item.tokens, 0);
  return {
    tools: items,
    resources: [],
    templates: [],
    prompts: [],
    totalTokens: sum,
    perKindTokens: { tools: sum, resources: 0, templates: 0, prompts: 0 },
  };
}

export function flag(serverId: string, item: string): Flag {
  return {
    serverId,
    kind: "tools",
    item,
    note: "",
    includes: { description: false, schema: false, input: false, response: false },
  };
}

export function proxyStatus(tokenMasked: string | null, auth: "none" | "bearer" = "bearer"): ProxyStatus {
  return {
    running: true,
    host: "127.0.0.1",
    port: 8787,
    config: { hostMode: "loopback", customHost: "", port: 8787, auth },
    endpoints: [],
    tokenMasked,
    clients: [],
  };
}

export function flow(id: number): ProxyFlow {
  return {
    id,
    tsMs: id,
    serverId: "s1",
    serverName: "One",
    slug: "one",
    client: "c",
    method: "tools/list",
    status: 200,
    ms: 1,
    timing: [0, 1, 0],
    tokens: 1,
    direction: "in",
  };
}
