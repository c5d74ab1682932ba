import { hasMember, isObject, isScalar, parseJson, putMember, scalarText, type JsonObject, type JsonValue } from "./json";
import type { FieldControl, FormNode, FormValues, LeafNode, UnionNode } from "./formTypes";
import { enumEntryFor, enumKeyOf } from "./enumKeys";
import { emptyValue } from "./formValues";

/** Marks a value that the form cannot show. */
const UNREADABLE = Symbol("unreadable");
type Read = JsonValue | typeof UNREADABLE;

/** Reads an arguments text back into form values, or undefined when the form cannot show it. */
export function argumentsToForm(root: FormNode[], text: string): FormValues | undefined {
  const parsed = parseJson(text);
  if (!parsed.ok || !isObject(parsed.value)) return undefined;
  const values = readMembers(root, parsed.value, "loose");
  return values === UNREADABLE ? undefined : (values as FormValues);
}

/** Reads one value against one node; undefined when it does not fit. */
export function readNodeValue(node: FormNode, value: JsonValue): JsonValue | undefined {
  const read = readValue(node, value);
  return read === UNREADABLE ? undefined : read;
}

// A strict read takes a leaf's value only when its JSON type is the control's own (a number for a
// number field, a text for a text field, the identical entry of an enum); a loose read also takes
// what the field can show as text. A union tries every variant strictly before any loosely, so a
// recalled 5 lands in the integer variant, not in a text variant before it.
type Strictness = "strict" | "loose";

function readMembers(nodes: FormNode[], object: JsonObject, mode: Strictness): Read {
  const names = new Set(nodes.map((node) => node.name));
  if (Object.keys(object).some((key) => !names.has(key))) return UNREADABLE;
  const values: JsonObject = {};
  for (const node of nodes) {
    const read = hasMember(object, node.name) ? readValue(node, object[node.name], mode) : emptyValue(node);
    if (read === UNREADABLE) return UNREADABLE;
    putMember(values, node.name, read);
  }
  return values;
}

function readList(node: FormNode, list: JsonValue[], mode: Strictness): Read {
  const out: JsonValue[] = [];
  for (const entry of list) {
    const read = readValue(node, entry, mode);
    if (read === UNREADABLE) return UNREADABLE;
    out.push(read);
  }
  return out;
}

function readUnion(node: UnionNode, value: JsonValue, mode: Strictness): Read {
  const passes: Strictness[] = mode === "strict" ? ["strict"] : ["strict", "loose"];
  for (const pass of passes) {
    for (let variant = 0; variant < node.variants.length; variant++) {
      const read = readValue(node.variants[variant].node, value, pass);
      if (read !== UNREADABLE) return { variant, value: read };
    }
  }
  return UNREADABLE;
}

function readValue(node: FormNode, value: JsonValue, mode: Strictness = "loose"): Read {
  const strict = mode === "strict";
  switch (node.kind) {
    case "leaf":
      return readLeaf(node, value, mode);
    case "object":
      if (value === null) return strict ? UNREADABLE : emptyValue(node);
      return isObject(value) ? readMembers(node.children, value, mode) : UNREADABLE;
    case "union":
      return readUnion(node, value, mode);
    case "map": {
      if (value === null) return strict ? UNREADABLE : {};
      if (!isObject(value)) return UNREADABLE;
      const out: JsonObject = {};
      for (const key of Object.keys(value)) {
        const read = readValue(node.value, value[key], mode);
        if (read === UNREADABLE) return UNREADABLE;
        putMember(out, key, read);
      }
      return out;
    }
    case "tuple": {
      if (!Array.isArray(value) || value.length !== node.items.length) return UNREADABLE;
      const out: JsonValue[] = [];
      for (let i = 0; i < node.items.length; i++) {
        const read = readValue(node.items[i], value[i], mode);
        if (read === UNREADABLE) return UNREADABLE;
        out.push(read);
      }
      return out;
    }
    case "array":
      if (value === null) return strict ? UNREADABLE : [];
      return Array.isArray(value) ? readList(node.item, value, mode) : UNREADABLE;
  }
}

/** Whether the value has the JSON type the control itself produces. */
function exactType(control: FieldControl, value: JsonValue): boolean {
  switch (control.type) {
    case "string":
      return typeof value === "string";
    case "number":
      return typeof value === "number";
    case "integer":
      return typeof value === "number" && Number.isInteger(value);
    default:
      return true;
  }
}

function readLeaf(node: LeafNode, value: JsonValue, mode: Strictness): Read {
  const control = node.control;
  if (control.type === "boolean") return typeof value === "boolean" ? value : UNREADABLE;
  if (control.type === "const") {
    return isScalar(value) || value === null ? (value === control.value ? "" : UNREADABLE) : UNREADABLE;
  }
  if (control.type === "enum") {
    const exact = enumKeyOf(control.values, value);
    if (exact !== undefined) return exact;
    if (mode === "strict") return UNREADABLE;
  } else if (mode === "strict" && !exactType(control, value)) {
    return UNREADABLE;
  }
  let text: string;
  if (value === null) text = "";
  else if (typeof value === "boolean") {
    if (!(control.type === "enum" && control.values.includes(value))) return UNREADABLE;
    text = String(value);
  } else if (typeof value === "number" || typeof value === "string") text = scalarText(value);
  else return UNREADABLE;
  if (control.type === "enum") {
    if (text === "") return text;
    const entry = enumEntryFor(control.values, text);
    return entry === undefined ? UNREADABLE : enumKeyOf(control.values, entry)!;
  }
  return text;
}
