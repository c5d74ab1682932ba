import { isObject, putMember, writeIndented, type JsonObject, type JsonValue } from "./json";
import { enumEntryFor } from "./enumKeys";
import type { FieldControl, FormNode, FormValues, LeafNode } from "./formTypes";
import { emptyValue, isUnionChoice } from "./formValues";

export interface FormArguments {
  /** The call arguments, written as JSON indented by two spaces. */
  json: string;
  /** Validation messages in the order met, depth first. */
  errors: string[];
}

/** An omitted value contributes no member to its parent. */
type Converted = JsonValue | undefined;

export function formToArguments(root: FormNode[], values: FormValues | JsonValue): FormArguments {
  const errors: string[] = [];
  const object = convertMembers(root, isObject(values) ? values : {}, "", errors);
  return { json: writeIndented(object), errors };
}

function childPath(parent: string, name: string): string {
  return parent === "" ? name : `${parent}.${name}`;
}

function convertMembers(nodes: FormNode[], values: JsonObject, parent: string, errors: string[]): JsonObject {
  const out: JsonObject = {};
  for (const node of nodes) {
    const own = Object.prototype.hasOwnProperty.call(values, node.name) ? values[node.name] : undefined;
    const converted = convertNode(node, own, childPath(parent, node.name), errors);
    if (converted !== undefined) putMember(out, node.name, converted);
  }
  return out;
}

/** What an omitted element or entry becomes where a position must be filled. */
function filler(node: FormNode, converted: Converted): JsonValue {
  if (converted !== undefined) return converted;
  return node.kind === "object" ? {} : null;
}

function omitted(node: FormNode, path: string, errors: string[]): undefined {
  if (node.required) errors.push(`${path} is required`);
  return undefined;
}

function convertNode(node: FormNode, value: JsonValue | undefined, path: string, errors: string[]): Converted {
  switch (node.kind) {
    case "leaf":
      return convertLeaf(node, value, path, errors);
    case "object": {
      const object = convertMembers(node.children, isObject(value) ? value : {}, path, errors);
      return Object.keys(object).length > 0 ? object : omitted(node, path, errors);
    }
    case "union": {
      const first = node.variants[0];
      const choice = isUnionChoice(value) ? value : { variant: 0, value: first ? emptyValue(first.node) : "" };
      const chosen = Number.isInteger(choice.variant) ? node.variants[choice.variant] : undefined;
      if (!chosen) {
        errors.push(`${path} has an invalid variant selection`);
        return undefined;
      }
      return convertNode(chosen.node, choice.value, path, errors);
    }
    case "map": {
      const entries = isObject(value) ? value : {};
      const out: JsonObject = {};
      let sawEmptyKey = false;
      for (const key of Object.keys(entries)) {
        if (key === "") {
          sawEmptyKey = true;
          continue;
        }
        putMember(out, key, filler(node.value, convertNode(node.value, entries[key], `${path}.${key}`, errors)));
      }
      if (sawEmptyKey) errors.push(`${path} has an empty key`);
      if (Object.keys(out).length === 0 && !sawEmptyKey) return omitted(node, path, errors);
      return out;
    }
    case "tuple": {
      const list = Array.isArray(value) ? value : [];
      return node.items.map((item, i) => filler(item, convertNode(item, list[i], `${path}[${i}]`, errors)));
    }
    case "array": {
      const list = Array.isArray(value) ? value : [];
      if (list.length === 0) return omitted(node, path, errors);
      return list.map((entry, i) => filler(node.item, convertNode(node.item, entry, `${path}[${i}]`, errors)));
    }
  }
}

function convertLeaf(node: LeafNode, value: JsonValue | undefined, path: string, errors: string[]): Converted {
  const control = node.control;
  if (control.type === "boolean") return value === true;
  if (control.type === "const") return control.value;
  const text = typeof value === "string" ? value : "";
  switch (control.type) {
    case "enum": {
      if (text === "") return omitted(node, path, errors);
      const match = enumEntryFor(control.values, text);
      return match !== undefined ? match : text;
    }
    case "number":
    case "integer":
      return convertNumber(node, control, text, path, errors);
    case "string":
      if (text === "") return omitted(node, path, errors);
      checkString(control, text, path, errors);
      return text;
  }
}

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;
const PREFIXED = /^0(?:[xX][0-9a-fA-F]+|[oO][0-7]+|[bB][01]+)$/;

/** Reads a typed number: decimal notation, or an unsigned 0x / 0o / 0b whole number. */
export function readNumberText(trimmed: string): number | undefined {
  if (!DECIMAL.test(trimmed) && !PREFIXED.test(trimmed)) return undefined;
  const number = Number(trimmed);
  return Number.isFinite(number) ? number : undefined;
}

function convertNumber(
  node: LeafNode,
  control: FieldControl & { type: "number" | "integer" },
  text: string,
  path: string,
  errors: string[],
): Converted {
  const trimmed = text.trim();
  if (trimmed === "") return omitted(node, path, errors);
  const number = readNumberText(trimmed);
  if (number === undefined) {
    errors.push(`${path}: "${text}" is not a number`);
    return undefined;
  }
  if (control.type === "integer" && !Number.isInteger(number)) {
    errors.push(`${path}: "${text}" is not an integer`);
    return undefined;
  }
  const { minimum, maximum, exclusiveMinimum, exclusiveMaximum, multipleOf } = control;
  if (minimum !== undefined && number < minimum) errors.push(`${path} must be ≥ ${minimum}`);
  if (maximum !== undefined && number > maximum) errors.push(`${path} must be ≤ ${maximum}`);
  if (exclusiveMinimum !== undefined && number <= exclusiveMinimum) errors.push(`${path} must be > ${exclusiveMinimum}`);
  if (exclusiveMaximum !== undefined && number >= exclusiveMaximum) errors.push(`${path} must be < ${exclusiveMaximum}`);
  if (multipleOf !== undefined && multipleOf !== 0 && !Number.isInteger(number / multipleOf)) {
    errors.push(`${path} must be a multiple of ${multipleOf}`);
  }
  return number;
}

/** JSON Schema patterns are ECMAScript expressions with Unicode semantics; looser ones still get a try. */
function compilePattern(pattern: string): RegExp | undefined {
  for (const flags of ["u", ""]) {
    try {
      return new RegExp(pattern, flags);
    } catch {
      // try the next dialect
    }
  }
  return undefined;
}

function checkString(control: FieldControl & { type: "string" }, text: string, path: string, errors: string[]): void {
  if (control.minLength !== undefined && text.length < control.minLength) {
    errors.push(`${path} length must be ≥ ${control.minLength}`);
  }
  if (control.maxLength !== undefined && text.length > control.maxLength) {
    errors.push(`${path} length must be ≤ ${control.maxLength}`);
  }
  if (control.pattern !== undefined) {
    const expression = compilePattern(control.pattern);
    if (expression && !expression.test(text)) errors.push(`${path} must match ${control.pattern}`);
  }
}
