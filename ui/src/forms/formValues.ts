import { isObject, isScalar, putMember, scalarText, type JsonObject, type JsonValue } from "./json";
import type { ArrayNode, FormNode, FormValues, LeafNode, UnionChoice } from "./formTypes";
import { readNodeValue } from "./readArguments";

/** Copies made for `minItems`; a server asking for more would freeze the window. */
export const MAX_START_ITEMS = 1000;

export function startItemCount(minItems: number | undefined): number {
  return Math.min(MAX_START_ITEMS, Math.max(0, Math.ceil(minItems ?? 0)));
}

export function isUnionChoice(value: unknown): value is UnionChoice {
  return isObject(value) && typeof value["variant"] === "number" && Object.prototype.hasOwnProperty.call(value, "value");
}

export function initialFormValues(root: FormNode[]): FormValues {
  return valuesOf(root, initialValue);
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
  if (isScalar(fallback)) return scalarText(fallback);
  return JSON.stringify(fallback);
}

function arrayStart(node: ArrayNode): JsonValue {
  if (Array.isArray(node.default)) {
    const read = readNodeValue(node, node.default);
    if (read !== undefined) return read;
  }
  return Array.from({ length: startItemCount(node.minItems) }, () => initialValue(node.item));
}

/** A node's starting value with the schema's defaults filled in. */
export function initialValue(node: FormNode): JsonValue {
  switch (node.kind) {
    case "leaf":
      return leafStart(node);
    case "object":
      return valuesOf(node.children, initialValue);
    case "union":
      return { variant: 0, value: node.variants.length > 0 ? initialValue(node.variants[0].node) : "" };
    case "map":
      return {};
    case "tuple":
      return node.items.map(initialValue);
    case "array":
      return arrayStart(node);
  }
}

/** A node's value with nothing filled in. */
export function emptyValue(node: FormNode): JsonValue {
  switch (node.kind) {
    case "leaf":
      return node.control.type === "boolean" ? false : "";
    case "object":
      return valuesOf(node.children, emptyValue);
    case "union":
      return { variant: 0, value: node.variants.length > 0 ? emptyValue(node.variants[0].node) : "" };
    case "map":
      return {};
    case "tuple":
      return node.items.map(emptyValue);
    case "array":
      return [];
  }
}
