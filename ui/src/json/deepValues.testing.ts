// Deeply nested values and texts for tests, built without recursion.

/** A list nested `depth` levels around `inner`. */
export function deepList(depth: number, inner: unknown = { leaf: true }): unknown {
  let value: unknown = inner;
  for (let i = 0; i < depth; i++) value = [value];
  return value;
}

/** An object nested `depth` levels through the member `key` around `inner`. */
export function deepObject(depth: number, key = "a", inner: unknown = 1): unknown {
  let value: unknown = inner;
  for (let i = 0; i < depth; i++) value = { [key]: value };
  return value;
}

/** The JSON text of `deepObject`, written without a JSON writer. */
export function deepObjectText(depth: number, key = "a", inner = "1"): string {
  return `{"${key}":`.repeat(depth) + inner + "}".repeat(depth);
}

/** How many lists wrap the first entry of the first entry of… the value. */
export function listDepth(value: unknown): number {
  let depth = 0;
  while (Array.isArray(value)) {
    value = value[0];
    depth++;
  }
  return depth;
}
