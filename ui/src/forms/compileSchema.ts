import {
  compactJson,
  deepEqual,
  hasMember,
  isFiniteNumber,
  isObject,
  isScalar,
  member,
  putMember,
  scalarText,
  type JsonObject,
  type JsonValue,
} from "./json";
import { jsonOrMissing, resolveSchema } from "./resolveSchema";
import { MAX_FIELD_DEPTH, type FieldControl, type FormNode, type SchemaForm, type UnionVariant } from "./formTypes";

/** A compile failure travels as this value up to the top, which turns it into the unsupported reason. */
class CompileError {
  constructor(readonly reason: string) {}
}

function fail(reason: string): never {
  throw new CompileError(reason);
}

const UNSUPPORTED_KEYWORDS: [string, string][] = [
  ["if", "uses if/then/else conditionals (unsupported)"],
  ["then", "uses if/then/else conditionals (unsupported)"],
  ["else", "uses if/then/else conditionals (unsupported)"],
  ["patternProperties", "uses patternProperties (unsupported)"],
  ["dependentSchemas", "uses dependentSchemas (unsupported)"],
  ["dependentRequired", "uses dependentRequired (unsupported)"],
];

export function compileSchemaForm(schema: unknown): SchemaForm {
  if (!isObject(schema)) return { kind: "unsupported", reason: "the input schema is not an object schema" };
  const type = member(schema, "type");
  if (type !== "object") {
    return { kind: "unsupported", reason: `top-level schema type is ${jsonOrMissing(type)}, not "object"` };
  }
  const properties = member(schema, "properties");
  if (!isObject(properties) || Object.keys(properties).length === 0) {
    return { kind: "unsupported", reason: "the schema declares no properties to build a form from" };
  }
  try {
    return { kind: "form", root: compileProperties(properties, requiredNames(schema), schema, 0) };
  } catch (error) {
    if (error instanceof CompileError) return { kind: "unsupported", reason: error.reason };
    throw error;
  }
}

function requiredNames(schema: JsonObject): Set<string> {
  const list = member(schema, "required");
  return new Set(Array.isArray(list) ? list.filter((entry): entry is string => typeof entry === "string") : []);
}

function compileProperties(properties: JsonObject, required: Set<string>, root: JsonObject, level: number): FormNode[] {
  return Object.keys(properties).map((key) => {
    const property = properties[key];
    if (!isObject(property)) fail(`field "${key}" is not an object schema`);
    return compileField(key, property, root, required.has(key), level + 1);
  });
}

function compileField(name: string, raw: JsonObject, root: JsonObject, required: boolean, level: number): FormNode {
  if (level > MAX_FIELD_DEPTH) fail(`field "${name}" nests deeper than ${MAX_FIELD_DEPTH} levels`);
  const resolved = resolveSchema(raw, root, name);
  if (!resolved.ok) fail(resolved.error);
  const schema = resolved.schema;
  const base: { name: string; required: boolean; description?: string } = { name, required };
  const description = member(schema, "description");
  if (typeof description === "string" && description !== "") base.description = description;

  for (const [keyword, message] of UNSUPPORTED_KEYWORDS) {
    if (hasMember(schema, keyword)) fail(`field "${name}" ${message}`);
  }

  if (hasMember(schema, "allOf")) {
    const merged = mergeAllOf(name, schema, root);
    return { ...base, kind: "object", children: compileProperties(merged.properties, merged.required, root, level) };
  }
  if (hasMember(schema, "const")) return { ...base, kind: "leaf", control: { type: "const", value: schema["const"] } };

  const withDefault = (control: FieldControl): FormNode =>
    hasMember(schema, "default")
      ? { ...base, kind: "leaf", control, default: schema["default"] }
      : { ...base, kind: "leaf", control };

  const enumList = member(schema, "enum");
  if (Array.isArray(enumList)) {
    if (!enumList.every(isScalar)) fail(`field "${name}" has a non-scalar enum value`);
    return withDefault({ type: "enum", values: [...enumList] });
  }

  const alternatives = [member(schema, "oneOf"), member(schema, "anyOf")].find(
    (list): list is JsonValue[] => Array.isArray(list) && list.length > 0,
  );
  if (alternatives) {
    if (alternatives.every((entry) => isObject(entry) && hasMember(entry, "const"))) {
      const constants = alternatives.map((entry) => (entry as JsonObject)["const"]);
      if (!constants.every(isScalar)) fail(`field "${name}" has a non-scalar const union`);
      return { ...base, kind: "leaf", control: { type: "enum", values: constants } };
    }
    return { ...base, kind: "union", variants: compileVariants(name, alternatives, root, level) };
  }

  const type = member(schema, "type");
  if (type === "object") {
    const properties = member(schema, "properties");
    if (isObject(properties) && Object.keys(properties).length > 0) {
      return { ...base, kind: "object", children: compileProperties(properties, requiredNames(schema), root, level) };
    }
    const free = member(schema, "additionalProperties");
    if (isObject(free)) return { ...base, kind: "map", value: compileField("", free, root, false, level + 1) };
    fail(`field "${name}" is an object without properties`);
  }
  if (type === "array") return compileArray(name, base, schema, root, level);
  if (type === "string") return withDefault(stringControl(schema));
  if (type === "number" || type === "integer") return withDefault(numberControl(type, schema));
  if (type === "boolean") return withDefault({ type: "boolean" });
  fail(`field "${name}" has unsupported type ${jsonOrMissing(type)}`);
}

function compileArray(
  name: string,
  base: { name: string; required: boolean; description?: string },
  schema: JsonObject,
  root: JsonObject,
  level: number,
): FormNode {
  const prefixItems = member(schema, "prefixItems");
  const items = member(schema, "items");
  if (Array.isArray(prefixItems)) {
    if (isObject(items)) fail(`field "${name}" is a prefixItems tuple that also allows extra items (unsupported)`);
    const tupleItems = prefixItems.map((entry) => {
      if (!isObject(entry)) fail(`field "${name}" has a non-object tuple item`);
      return compileField("", entry, root, false, level + 1);
    });
    return { ...base, kind: "tuple", items: tupleItems };
  }
  if (!isObject(items)) fail(`field "${name}" is an array without an items schema`);
  const node: FormNode = { ...base, kind: "array", item: compileField("", items, root, false, level + 1) };
  const minItems = member(schema, "minItems");
  const maxItems = member(schema, "maxItems");
  if (isFiniteNumber(minItems)) node.minItems = minItems;
  if (isFiniteNumber(maxItems)) node.maxItems = maxItems;
  if (hasMember(schema, "default")) node.default = schema["default"];
  return node;
}

function variantLabel(entry: JsonObject, position: number): string {
  const title = member(entry, "title");
  if (typeof title === "string") return title;
  if (hasMember(entry, "const")) {
    const constant = entry["const"];
    return isScalar(constant) ? scalarText(constant) : compactJson(constant);
  }
  const type = member(entry, "type");
  if (typeof type === "string") return type;
  return `Option ${position + 1}`;
}

function compileVariants(name: string, entries: JsonValue[], root: JsonObject, level: number): UnionVariant[] {
  return entries.map((entry, position) => {
    if (!isObject(entry)) fail(`field "${name}" has a non-object union variant`);
    return { label: variantLabel(entry, position), node: compileField("", entry, root, false, level + 1) };
  });
}

function stringControl(schema: JsonObject): FieldControl {
  const control: FieldControl & { type: "string" } = { type: "string" };
  const format = member(schema, "format");
  const pattern = member(schema, "pattern");
  const minLength = member(schema, "minLength");
  const maxLength = member(schema, "maxLength");
  if (typeof format === "string") control.format = format;
  if (isFiniteNumber(minLength)) control.minLength = minLength;
  if (isFiniteNumber(maxLength)) control.maxLength = maxLength;
  if (typeof pattern === "string") control.pattern = pattern;
  return control;
}

const NUMBER_BOUNDS = ["minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum", "multipleOf"] as const;

function numberControl(type: "number" | "integer", schema: JsonObject): FieldControl {
  const control: FieldControl & { type: "number" | "integer" } = { type };
  for (const key of NUMBER_BOUNDS) {
    const bound = member(schema, key);
    if (isFiniteNumber(bound)) control[key] = bound;
  }
  return control;
}

/** Unites the properties of the schema and its `allOf` parts into one object's field set. */
function mergeAllOf(name: string, schema: JsonObject, root: JsonObject): { properties: JsonObject; required: Set<string> } {
  const nonObject = `field "${name}" has a non-object allOf subschema`;
  const list = member(schema, "allOf");
  if (!Array.isArray(list)) fail(nonObject);
  const parts: JsonObject[] = [schema];
  for (const entry of list) {
    if (!isObject(entry)) fail(nonObject);
    const resolved = resolveSchema(entry, root, name);
    if (!resolved.ok) fail(resolved.error);
    parts.push(resolved.schema);
  }

  const properties: JsonObject = {};
  const required = new Set<string>();
  parts.forEach((part, index) => {
    if (hasMember(part, "properties")) {
      const own = part["properties"];
      if (!isObject(own)) fail(nonObject);
      for (const key of Object.keys(own)) {
        if (hasMember(properties, key) && !deepEqual(properties[key], own[key])) {
          fail(`field "${name}" has a conflicting allOf property "${key}"`);
        }
        if (!hasMember(properties, key)) putMember(properties, key, own[key]);
      }
    } else if (index > 0 && hasMember(part, "type") && part["type"] !== "object") {
      fail(nonObject);
    }
    for (const key of requiredNames(part)) required.add(key);
  });
  if (Object.keys(properties).length === 0) fail(`field "${name}" has an allOf that merges to no properties`);
  return { properties, required };
}
