// Flag lookups, snapshot capping and which facts of an item a flag can carry into the brief.
import type { CatalogItem, Flag, FlagIncludes, ItemKind } from "../bridge/types";
import { compileSchemaForm } from "../forms";
import { writeJson } from "../json/writeJson";

export type IncludeField = keyof FlagIncludes;

/** Snapshot cap in UTF-16 code units, and the marker put after a capped text. */
export const SNAPSHOT_CAP = 4000;
export const TRUNCATED_MARKER = "\n…(truncated)";

export function sameFlag(flag: Flag, serverId: string, kind: string, item: string): boolean {
  return flag.serverId === serverId && flag.kind === kind && flag.item === item;
}

export function findFlag(flags: Flag[], serverId: string, kind: string, item: string): Flag | undefined {
  return flags.find((flag) => sameFlag(flag, serverId, kind, item));
}

export function capSnapshot(text: string): string {
  return text.length <= SNAPSHOT_CAP ? text : text.slice(0, SNAPSHOT_CAP) + TRUNCATED_MARKER;
}

export function resultSnapshotText(result: unknown): string {
  if (result === null || result === undefined) return "";
  return capSnapshot(typeof result === "string" ? result : writeJson(result, { indent: 2 }));
}

export function flagInputSource(kind: string, item: CatalogItem, currentInput: string | null): string | null {
  if (kind === "resources") return item.uri ?? null;
  if (kind === "templates") return item.uriTemplate ?? null;
  return currentInput;
}

/** The distinct expression texts of a URI template, in order of first appearance. */
export function templateExpressions(template: string): string[] {
  const found: string[] = [];
  for (const match of template.matchAll(/\{([^{}]+)\}/g)) if (!found.includes(match[1])) found.push(match[1]);
  return found;
}

function hasSchema(kind: string, item: CatalogItem): boolean {
  switch (kind) {
    case "tools": {
      const form = compileSchemaForm(item.inputSchema);
      return form.kind === "form" && form.root.length > 0;
    }
    case "prompts":
      return Array.isArray(item.arguments) && item.arguments.length > 0;
    case "templates":
      return templateExpressions(item.uriTemplate ?? "").length > 0;
    default:
      return false;
  }
}

function hasInput(kind: string, item: CatalogItem, currentInput: string | null): boolean {
  switch (kind) {
    case "tools":
    case "prompts": {
      const trimmed = currentInput?.trim();
      return trimmed !== undefined && trimmed !== "" && trimmed !== "{}";
    }
    case "resources":
      return typeof item.uri === "string";
    case "templates":
      return typeof item.uriTemplate === "string";
    default:
      return false;
  }
}

export function flagIncludeAvailability(
  kind: ItemKind | string,
  item: CatalogItem,
  currentInput: string | null,
  hasResult: boolean,
): FlagIncludes {
  return {
    description: typeof item.description === "string" && item.description.trim() !== "",
    schema: hasSchema(kind, item),
    input: hasInput(kind, item, currentInput),
    response: hasResult,
  };
}

/** The key of a flag's pending snapshot write. */
export function flagKey(serverId: string, kind: string, item: string): string {
  return `${serverId}\0${kind}\0${item}`;
}

/** The core sends an absent snapshot as null; the front end holds it as absent. */
export function flagFromCore(flag: Flag): Flag {
  const out: Flag = { serverId: flag.serverId, kind: flag.kind, item: flag.item, note: flag.note, includes: { ...flag.includes } };
  if (typeof flag.inputSnapshot === "string") out.inputSnapshot = flag.inputSnapshot;
  if (typeof flag.responseSnapshot === "string") out.responseSnapshot = flag.responseSnapshot;
  return out;
}
