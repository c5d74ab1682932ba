// Which facts of an item a flag can carry into the brief, and where its input comes from.
import type { CatalogItem, FlagIncludes, ItemKind } from "../bridge/types";
import { compileSchemaForm } from "../forms";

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
