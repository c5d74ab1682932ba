// The catalog item a captured flow refers to, so it can be opened or saved in the workbench.
import type { Catalog, ItemKind, ProxyFlow } from "../bridge/types";
import { writeJson } from "../json/writeJson";

export interface InspectorTarget {
  serverId: string;
  kind: ItemKind;
  name: string;
  /** Compact JSON of the call's arguments; absent for a resource. */
  argsJson?: string;
}

function parsed(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export function callArgumentsOf(reqJson: string): string {
  const request = parsed(reqJson);
  if (!isObject(request)) return "{}";
  return writeJson(request.arguments ?? {});
}

const CALL_PREFIXES: [string, ItemKind][] = [
  ["tools/call ", "tools"],
  ["prompts/get ", "prompts"],
];

export function inspectorTarget(
  flow: Pick<ProxyFlow, "serverId" | "method">,
  reqJson: string,
  catalogs: Record<string, Catalog>,
): InspectorTarget | null {
  if (flow.serverId === null || !Object.hasOwn(catalogs, flow.serverId)) return null;
  const catalog = catalogs[flow.serverId];
  for (const [prefix, kind] of CALL_PREFIXES) {
    if (!flow.method.startsWith(prefix)) continue;
    const name = flow.method.slice(prefix.length);
    if (!catalog[kind].some((item) => item.name === name)) return null;
    return { serverId: flow.serverId, kind, name, argsJson: callArgumentsOf(reqJson) };
  }
  if (flow.method.startsWith("resources/read")) {
    const request = parsed(reqJson);
    if (!isObject(request)) return null;
    const resource = catalog.resources.find((item) => item.uri !== undefined && item.uri === request.uri);
    return resource ? { serverId: flow.serverId, kind: "resources", name: resource.name } : null;
  }
  return null;
}
