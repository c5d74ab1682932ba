import { hasMember, isObject, isScalar, parseJson, putMember, scalarText, type JsonObject, type JsonValue } from "./json";
import type { FieldControl, FormNode, FormValues, LeafNode } from "./formTypes";
import { emptyValue } from "./formValues";

/** Marks a value that the form cannot show. */
const UNREADABLE = Symbol("unreadable");
type Read = JsonValue | typeof UNREADABLE;

/** Reads an arguments text back into form values, or undefined when the form cannot show it. */
export function argumentsToForm(root: FormNode[], text: string): FormValues | undefined {
  const parsed = parseJson(text);
  if (!parsed.ok || !isObject(parsed.value)) return undefined;
  const values = readMembers(root, parsed.value);
  return values === UNREADABLE ? undefined : (values as FormValues);
}

/** Reads one value against one node; undefined when it does not fit. */
export function readNodeValue(node: FormNode, value: JsonValue): JsonValue | undefined {
  const read = readValue(node, value);
  return read === UNREADABLE ? undefined : read;
}

function readMembers(nodes: FormNode[], object: JsonObject): Read {
  const names = new Set(nodes.map((node) => node.name));
  if (Object.keys(object).some((key) => !names.has(key))) return UNREADABLE;
  const values: JsonObject = {};
  for (const node of nodes) {
    const read = hasMember(object, node.name) ? readValue(node, object[node.name]) : emptyValue(node);
    if (read === UNREADABLE) return UNREADABLE;
    putMember(values, node.name, read);
  }
  return values;
}

function readList(node: FormNode, list: JsonValue[]): Read {
  const out: JsonValue[] = [];
  for (const entry of list) {
    const read = readValue(node, entry);
    if (read === UNREADABLE) return UNREADABLE;
    out.push(read);
  }
  return out;
}

function readValue(node: FormNode, value: JsonValue): Read {
  switch (node.kind) {
    case "leaf":
      return readLeaf(node, value);
    case "object":
      if (value === null) return emptyValue(node);
      return isObject(value) ? readMembers(node.children, value) : UNREADABLE;
    case "union":
      for (let variant = 0; variant < node.variants.length; variant++) {
        const read = readValue(node.variants[variant].node, value);
        if (read !== UNREADABLE) return { variant, value: read };
      }
      return UNREADABLE;
    case "map": {
      if (value === null) return {};
      if (!isObject(value)) return UNREADABLE;
      const out: JsonObject = {};
      for (const key of Object.keys(value)) {
        const read = readValue(node.value, value[key]);
        if (read === UNREADABLE) return UNREADABLE;
        putMember(out, key, read);
      }
      return out;
    }
    case "tuple": {
      if (!Array.isArray(value) || value.length !== node.items.length) return UNREADABLE;
      const out: JsonValue[] = [];
      for (let i = 0; i < node.items.length; i++) {
        const read = readValue(node.items[i], value[i]);
        if (read === UNREADABLE) return UNREADABLE;
        out.push(read);
      }
      return out;
    }
    case "array":
      if (value === null) return [];
      return Array.isArray(value) ? readList(node.item, value) : UNREADABLE;
  }
}

function enumHolds(control: FieldControl, text: string): boolean {
  return control.type === "enum" && control.values.some((entry) => scalarText(entry) === text);
}

function readLeaf(node: LeafNode, value: JsonValue): Read {
  const control = node.control;
  if (control.type === "boolean") return typeof value === "boolean" ? value : UNREADABLE;
  if (control.type === "const") {
    return isScalar(value) || value === null ? (value === control.value ? "" : UNREADABLE) : UNREADABLE;
  }
  let text: string;
  if (value === null) text = "";
  else if (typeof value === "boolean") {
    if (!(control.type === "enum" && control.values.includes(value))) return UNREADABLE;
    text = String(value);
  } else if (typeof value === "number" || typeof value === "string") text = scalarText(value);
  else return UNREADABLE;
  if (control.type === "enum" && !enumHolds(control, text)) return UNREADABLE;
  return text;
}
