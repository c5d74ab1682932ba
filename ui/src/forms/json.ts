// JSON values as the front end's reader gives them, and the few helpers the
// form engine needs over them. Member writes go through `putMember` so that a
// server-chosen name such as "__proto__" becomes a plain member, never a
// prototype change.
import { sameJson } from "../json/walkJson";
import { writeJson } from "../json/writeJson";

export type JsonValue = null | boolean | number | string | JsonValue[] | JsonObject;
export type JsonObject = { [key: string]: JsonValue };

export function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function hasMember(value: JsonObject, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(value, key);
}

/** The member's value, or undefined when the object has no such own member. */
export function member(value: JsonObject, key: string): JsonValue | undefined {
  return hasMember(value, key) ? value[key] : undefined;
}

export function putMember(target: JsonObject, key: string, value: JsonValue): void {
  Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
}

export function isScalar(value: unknown): value is string | number | boolean {
  return typeof value === "string" || typeof value === "number" || typeof value === "boolean";
}

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

/** Text form of a scalar: texts as they are, numbers in their shortest form. */
export function scalarText(value: string | number | boolean): string {
  return typeof value === "string" ? value : String(value);
}

/** Deep equality of two JSON values, at any depth. */
export function deepEqual(a: unknown, b: unknown): boolean {
  return sameJson(a, b);
}

export function parseJson(text: string): { ok: true; value: JsonValue } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) as JsonValue };
  } catch {
    return { ok: false };
  }
}

export function writeIndented(value: JsonValue): string {
  return writeJson(value, { indent: 2 });
}

/** A value written compactly, as a label or a message shows it. */
export function compactJson(value: unknown): string {
  return writeJson(value);
}
