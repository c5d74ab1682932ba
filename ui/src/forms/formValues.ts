import { compactJson, isObject, isScalar, putMember, scalarText, type JsonObject, type JsonValue } from "./json";
import type { ArrayNode, FormNode, FormValues, LeafNode, UnionChoice } from "./formTypes";
import { readNodeValue } from "./readArguments";
import { budgetedList, ElementBudget } from "./valueBudget";

/** Copies made for `minItems`; a server asking for more would freeze the window. */
export const MAX_START_ITEMS = 1000;

export function startItemCount(minItems: number | undefined): number {
  return Math.min(MAX_START_ITEMS, Math.max(0, Math.ceil(minItems ?? 0)));
}

export function isUnionChoice(value: unknown): value is UnionChoice {
  return isObject(value) && typeof value["variant"] === "number" && Object.prototype.hasOwnProperty.call(value, "value");
}

export function initialFormValues(root: FormNode[]): FormValues {
  return initialFormState(root).values;
}

/** The starting values, and whether the element budget left out elements the schema asks for. */
export function initialFormState(root: FormNode[]): { values: FormValues; capped: boolean } {
  const filling: Filling = { defaults: true, minimumElements: true, budget: new ElementBudget() };
  const values = valuesOf(root, (node) => valueFor(node, filling));
  return { values, capped: filling.budget.capped };
}

function valuesOf(nodes: FormNode[], valueOf: (node: FormNode) => JsonValue): JsonObject {
  const values: JsonObject = {};
  for (const node of nodes) putMember(values, node.name, valueOf(node));
  return values;
}

function leafStart(node: LeafNode): JsonValue {
  const fallback = node.default;
  if (node.control.type === "boolean") return typeof fallback === "boolean" ? fallback : false;
  if (node.control.type === "const" || fallback === undefined || fallback === null) return "";
  // A default outside the enum cannot be shown in its list, so it is not sent either.
  if (node.control.type === "enum") return readNodeValue(node, fallback) ?? "";
  if (isScalar(fallback)) return scalarText(fallback);
  return compactJson(fallback);
}

/** What a fresh value takes: the schema's defaults, and `minItems` elements in arrays. */
interface Filling {
  defaults: boolean;
  minimumElements: boolean;
  budget: ElementBudget;
}

function arrayValue(node: ArrayNode, filling: Filling): JsonValue {
  if (filling.defaults && Array.isArray(node.default)) {
    const read = readNodeValue(node, node.default);
    if (read !== undefined) return read;
  }
  const count = filling.minimumElements ? startItemCount(node.minItems) : 0;
  return budgetedList(count, filling.budget, () => valueFor(node.item, filling));
}

function valueFor(node: FormNode, filling: Filling): JsonValue {
  const below = (child: FormNode) => valueFor(child, filling);
  switch (node.kind) {
    case "leaf":
      if (filling.defaults) return leafStart(node);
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

/** A node's starting value with the schema's defaults filled in. */
export function initialValue(node: FormNode): JsonValue {
  return valueFor(node, { defaults: true, minimumElements: true, budget: new ElementBudget() });
}

/** A node's value with nothing filled in. */
export function emptyValue(node: FormNode): JsonValue {
  return valueFor(node, { defaults: false, minimumElements: false, budget: new ElementBudget() });
}

/** The value of a newly added element or map entry: no defaults, but `minItems` elements in arrays. */
export function newElementValue(node: FormNode): JsonValue {
  return valueFor(node, { defaults: false, minimumElements: true, budget: new ElementBudget() });
}
