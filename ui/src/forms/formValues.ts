// The value machinery of a form: a fresh value of any node, with the schema's defaults when a
// reader of them is given, and the element counts arrays start with.
import { compactJson, isObject, isScalar, putMember, scalarText, type JsonObject, type JsonValue } from "./json";
import type { ArrayNode, FormNode, LeafNode, UnionChoice } from "./formTypes";
import { budgetedList, ElementBudget } from "./valueBudget";

/** Copies made for `minItems`; a server asking for more would freeze the window. */
export const MAX_START_ITEMS = 1000;

export function startItemCount(minItems: number | undefined): number {
  return Math.min(MAX_START_ITEMS, Math.max(0, Math.ceil(minItems ?? 0)));
}

export function isUnionChoice(value: unknown): value is UnionChoice {
  return isObject(value) && typeof value["variant"] === "number" && Object.prototype.hasOwnProperty.call(value, "value");
}

/** Reads a schema default against its node; undefined when the form cannot show it. */
export type DefaultReader = (node: FormNode, value: JsonValue) => JsonValue | undefined;

/**
 * What a fresh value takes: the schema's defaults, read by `readDefault` (none without a reader),
 * and `minItems` elements in arrays.
 */
export interface Filling {
  readDefault: DefaultReader | null;
  minimumElements: boolean;
  budget: ElementBudget;
}

export function valuesOf(nodes: FormNode[], valueOf: (node: FormNode) => JsonValue): JsonObject {
  const values: JsonObject = {};
  for (const node of nodes) putMember(values, node.name, valueOf(node));
  return values;
}

function leafStart(node: LeafNode, readDefault: DefaultReader): JsonValue {
  const fallback = node.default;
  if (node.control.type === "boolean") return typeof fallback === "boolean" ? fallback : false;
  if (node.control.type === "const" || fallback === undefined || fallback === null) return "";
  // A default outside the enum cannot be shown in its list, so it is not sent either.
  if (node.control.type === "enum") return readDefault(node, fallback) ?? "";
  if (isScalar(fallback)) return scalarText(fallback);
  return compactJson(fallback);
}

function arrayValue(node: ArrayNode, filling: Filling): JsonValue {
  if (filling.readDefault && Array.isArray(node.default)) {
    const read = filling.readDefault(node, node.default);
    if (read !== undefined) return read;
  }
  const count = filling.minimumElements ? startItemCount(node.minItems) : 0;
  return budgetedList(count, filling.budget, () => filledValue(node.item, filling));
}

export function filledValue(node: FormNode, filling: Filling): JsonValue {
  const below = (child: FormNode) => filledValue(child, filling);
  switch (node.kind) {
    case "leaf":
      if (filling.readDefault) return leafStart(node, filling.readDefault);
      return node.control.type === "boolean" ? false : "";
    case "object":
      return valuesOf(node.children, below);
    case "union":
      return { variant: 0, value: node.variants.length > 0 ? below(node.variants[0].node) : "" };
    case "map":
      return {};
    case "tuple":
      return node.items.map(below);
    case "array":
      return arrayValue(node, filling);
  }
}

/** A node's value with nothing filled in. */
export function emptyValue(node: FormNode): JsonValue {
  return filledValue(node, { readDefault: null, minimumElements: false, budget: new ElementBudget() });
}

/** The value of a newly added element or map entry: no defaults, but `minItems` elements in arrays. */
export function newElementValue(node: FormNode): JsonValue {
  return filledValue(node, { readDefault: null, minimumElements: true, budget: new ElementBudget() });
}
