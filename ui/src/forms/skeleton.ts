import { hasMember, isFiniteNumber, isObject, member, parseJson, putMember, writeIndented, type JsonObject, type JsonValue } from "./json";
import { MAX_FIELD_DEPTH, OPTIONAL_PLACEHOLDER, REQUIRED_PLACEHOLDER } from "./formTypes";
import { resolveSchema } from "./resolveSchema";
import { startItemCount } from "./formValues";
import { budgetedList, ElementBudget } from "./valueBudget";
import { someValue } from "../json/walkJson";
import { writeJson } from "../json/writeJson";

export type SkeletonMode = "all" | "required";

/** A starting arguments text for the JSON editor, with placeholders where the user must fill in. */
export function buildSkeleton(schema: unknown, mode: SkeletonMode = "all"): string {
  return skeletonState(schema, mode).text;
}

/** The skeleton text, and whether the element budget left out elements the schema asks for. */
export function skeletonState(schema: unknown, mode: SkeletonMode = "all"): { text: string; capped: boolean } {
  const walk: Walk = { root: isObject(schema) ? schema : {}, mode, budget: new ElementBudget() };
  const text = writeIndented(skeletonOf(schema as JsonValue, walk, true, 0));
  return { text, capped: walk.budget.capped };
}

/** What stays the same over one skeleton walk. */
interface Walk {
  root: JsonObject;
  mode: SkeletonMode;
  budget: ElementBudget;
}

function requiredSet(schema: JsonObject): Set<string> {
  const list = member(schema, "required");
  return new Set(Array.isArray(list) ? list.filter((entry): entry is string => typeof entry === "string") : []);
}

function skeletonOf(raw: JsonValue | undefined, walk: Walk, required: boolean, depth: number): JsonValue {
  if (depth > MAX_FIELD_DEPTH || !isObject(raw)) return null;
  const resolved = resolveSchema(raw, walk.root, "");
  if (!resolved.ok) return null;
  const schema = resolved.schema;

  if (hasMember(schema, "default")) return schema["default"];
  const examples = member(schema, "examples");
  if (Array.isArray(examples) && examples.length > 0) return examples[0];
  if (hasMember(schema, "const")) return schema["const"];
  const enumList = member(schema, "enum");
  if (Array.isArray(enumList) && enumList.length > 0) return enumList[0];

  if (hasMember(schema, "allOf")) {
    const { properties, names } = mergeParts(schema, walk.root);
    if (Object.keys(properties).length === 0) return null;
    return objectSkeleton(properties, names, walk, required, depth);
  }

  const properties = member(schema, "properties");
  if (isObject(properties) && Object.keys(properties).length > 0) {
    return objectSkeleton(properties, requiredSet(schema), walk, required, depth);
  }
  const type = member(schema, "type");
  if (type === "object" || isObject(member(schema, "additionalProperties"))) return {};

  const prefixItems = member(schema, "prefixItems");
  const items = member(schema, "items");
  if (type === "array" || Array.isArray(prefixItems) || isObject(items)) {
    if (Array.isArray(prefixItems)) return prefixItems.map((entry) => skeletonOf(entry, walk, required, depth + 1));
    if (!isObject(items)) return [];
    const minItems = member(schema, "minItems");
    const count = Math.max(1, startItemCount(isFiniteNumber(minItems) ? minItems : 0));
    return budgetedList(count, walk.budget, () => skeletonOf(items, walk, required, depth + 1));
  }

  for (const key of ["oneOf", "anyOf"]) {
    const list = member(schema, key);
    if (Array.isArray(list) && list.length > 0) return skeletonOf(list[0], walk, required, depth + 1);
  }
  return required ? REQUIRED_PLACEHOLDER : OPTIONAL_PLACEHOLDER;
}

/** Skeleton merging is lenient: unusable parts are skipped and later properties win. */
function mergeParts(schema: JsonObject, root: JsonObject): { properties: JsonObject; names: Set<string> } {
  const list = member(schema, "allOf");
  const parts: JsonObject[] = [schema];
  for (const entry of Array.isArray(list) ? list : []) {
    if (!isObject(entry)) continue;
    const resolved = resolveSchema(entry, root, "");
    if (resolved.ok) parts.push(resolved.schema);
  }
  const properties: JsonObject = {};
  const names = new Set<string>();
  for (const part of parts) {
    const own = member(part, "properties");
    if (isObject(own)) for (const key of Object.keys(own)) putMember(properties, key, own[key]);
    for (const name of requiredSet(part)) names.add(name);
  }
  return { properties, names };
}

function objectSkeleton(
  properties: JsonObject,
  names: Set<string>,
  walk: Walk,
  required: boolean,
  depth: number,
): JsonObject {
  const out: JsonObject = {};
  for (const key of Object.keys(properties)) {
    const flag = required && names.has(key);
    if (walk.mode === "required" && !flag) continue;
    putMember(out, key, skeletonOf(properties[key], walk, flag, depth + 1));
  }
  return out;
}

function holds(value: JsonValue, placeholder: string): boolean {
  return someValue(value, (each) => each === placeholder);
}

export function hasRequiredPlaceholder(text: string): boolean {
  const parsed = parseJson(text);
  return parsed.ok && holds(parsed.value, REQUIRED_PLACEHOLDER);
}

export function hasOptionalPlaceholder(text: string): boolean {
  const parsed = parseJson(text);
  return parsed.ok && holds(parsed.value, OPTIONAL_PLACEHOLDER);
}

/** The text without "<optional>" values, compact; a text that does not parse comes back as it is. */
export function stripOptionalPlaceholders(text: string): string {
  const parsed = parseJson(text);
  return parsed.ok ? writeJson(parsed.value, { omit: (value) => value === OPTIONAL_PLACEHOLDER }) : text;
}

/** Lays the overlay over the base: objects merge member by member, everything else is replaced. */
export function mergeArguments(base: JsonValue, overlay: JsonValue): JsonValue {
  if (!isObject(base) || !isObject(overlay)) return overlay;
  const merged: JsonObject = {};
  const work: [JsonObject, JsonObject, JsonObject][] = [[merged, base, overlay]];
  while (work.length > 0) {
    const [out, under, over] = work.pop()!;
    for (const key of Object.keys(under)) putMember(out, key, under[key]);
    for (const key of Object.keys(over)) {
      const was = hasMember(out, key) ? out[key] : undefined;
      const now = over[key];
      if (isObject(was) && isObject(now)) {
        const inner: JsonObject = {};
        putMember(out, key, inner);
        work.push([inner, was, now]);
      } else {
        putMember(out, key, now);
      }
    }
  }
  return merged;
}

export function isValidJson(text: string): boolean {
  return parseJson(text).ok;
}
