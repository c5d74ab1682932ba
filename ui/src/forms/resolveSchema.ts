import { compactJson, hasMember, isObject, member, type JsonObject, type JsonValue } from "./json";
import { MAX_REF_HOPS } from "./formTypes";

export type Resolved = { ok: true; schema: JsonObject } | { ok: false; error: string };

/** The member written as JSON, or "missing" in double quotes when it is absent or null. */
export function jsonOrMissing(value: JsonValue | undefined): string {
  return value === undefined || value === null ? '"missing"' : compactJson(value);
}

function isNullSchema(entry: JsonValue): boolean {
  return isObject(entry) && member(entry, "type") === "null";
}

function withCarriedDescription(referrer: JsonObject, resolved: JsonObject): JsonObject {
  const own = member(referrer, "description");
  if (typeof own !== "string" || typeof member(resolved, "description") === "string") return resolved;
  return { ...resolved, description: own };
}

function lookUpPointer(root: JsonObject, pointer: string): JsonValue | undefined {
  let current: JsonValue = root;
  for (const raw of pointer.split("/")) {
    const segment = raw.replace(/~1/g, "/").replace(/~0/g, "~");
    if (!isObject(current) || !hasMember(current, segment)) return undefined;
    current = current[segment];
  }
  return current;
}

function nullablePartner(list: JsonValue | undefined): JsonObject | undefined {
  if (!Array.isArray(list) || list.length !== 2 || !list.some(isNullSchema)) return undefined;
  const other = list.find((entry) => !isNullSchema(entry));
  return isObject(other) ? other : undefined;
}

/**
 * Follows local references and strips the "or null" wrappers that schema
 * generators put around optional fields, so the form sees the useful schema.
 */
export function resolveSchema(schema: JsonObject, root: JsonObject, name: string, hops = 0): Resolved {
  if (hops > MAX_REF_HOPS) return { ok: false, error: `field "${name}" has a circular $ref` };

  if (hasMember(schema, "$ref")) {
    const ref = schema["$ref"];
    if (typeof ref !== "string" || !ref.startsWith("#/")) {
      return { ok: false, error: `field "${name}" uses a non-local $ref (${compactJson(ref)})` };
    }
    const target = lookUpPointer(root, ref.slice(2));
    if (!isObject(target)) {
      return { ok: false, error: `field "${name}" has an unresolvable $ref (${compactJson(ref)})` };
    }
    const resolved = resolveSchema(target, root, name, hops + 1);
    return resolved.ok ? { ok: true, schema: withCarriedDescription(schema, resolved.schema) } : resolved;
  }

  for (const key of ["anyOf", "oneOf"]) {
    const partner = nullablePartner(member(schema, key));
    if (partner) {
      const resolved = resolveSchema(partner, root, name, hops + 1);
      return resolved.ok ? { ok: true, schema: withCarriedDescription(schema, resolved.schema) } : resolved;
    }
  }

  const type = member(schema, "type");
  if (Array.isArray(type) && type.length === 2 && type.includes("null")) {
    const other = type[0] === "null" ? type[1] : type[0];
    if (typeof other === "string") return { ok: true, schema: { ...schema, type: other } };
  }

  return { ok: true, schema };
}
