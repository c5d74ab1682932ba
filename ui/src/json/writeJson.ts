// JSON writing without recursion. A server's answer, a pasted text or a schema can nest thousands
// of levels, deeper than the script stack that JSON.stringify walks on.

/** Containers deeper than this are written compactly inside an indented text, so a deep value
 * does not become megabytes of leading spaces. */
export const INDENT_DEPTH_LIMIT = 64;

export interface WriteOptions {
  /** Spaces per level, as JSON.stringify's third argument; 0 writes compactly. */
  indent?: number;
  /** List entries and object members whose value this accepts are left out altogether. */
  omit?: (value: unknown) => boolean;
}

interface Frame {
  /** The container's own depth; the root is 0. */
  depth: number;
  /** Object member names, or undefined for a list. */
  keys: string[] | undefined;
  source: unknown[] | Record<string, unknown>;
  next: number;
  wrote: boolean;
}

function skipped(value: unknown): boolean {
  return value === undefined || typeof value === "function" || typeof value === "symbol";
}

function scalar(value: unknown): string | undefined {
  if (value === null) return "null";
  switch (typeof value) {
    case "string":
      return JSON.stringify(value);
    case "number":
      return Number.isFinite(value) ? String(value) : "null";
    case "boolean":
      return value ? "true" : "false";
    case "bigint":
      return String(value);
    case "object":
      return undefined;
    default:
      return "null"; // undefined, a function or a symbol standing where a value must be
  }
}

/** The value as JSON.stringify(value, null, indent) would write it, for values of any depth. An
 * undefined value (never in a parsed text) is written as null. */
export function writeJson(value: unknown, options: WriteOptions = {}): string {
  const indent = Math.max(0, Math.min(10, Math.floor(options.indent ?? 0)));
  const omit = options.omit;
  const out: string[] = [];
  const stack: Frame[] = [];
  const lineStart = (depth: number) => `\n${" ".repeat(indent * depth)}`;
  const pretty = (frame: Frame) => indent > 0 && frame.depth < INDENT_DEPTH_LIMIT;

  const open = (item: unknown, depth: number) => {
    const text = scalar(item);
    if (text !== undefined) {
      out.push(text);
      return;
    }
    const list = Array.isArray(item);
    out.push(list ? "[" : "{");
    const source = item as unknown[] | Record<string, unknown>;
    stack.push({ depth, keys: list ? undefined : Object.keys(source), source, next: 0, wrote: false });
  };

  open(value, 0);
  while (stack.length > 0) {
    const frame = stack[stack.length - 1];
    const list = frame.keys === undefined;
    const count = list ? (frame.source as unknown[]).length : frame.keys!.length;
    let child: { key: string | undefined; item: unknown } | undefined;
    while (frame.next < count && child === undefined) {
      const at = frame.next++;
      const key = list ? undefined : frame.keys![at];
      const item = list ? (frame.source as unknown[])[at] : (frame.source as Record<string, unknown>)[key!];
      if (omit?.(item)) continue;
      if (!list && skipped(item)) continue;
      child = { key, item };
    }
    if (child === undefined) {
      stack.pop();
      if (frame.wrote && pretty(frame)) out.push(lineStart(frame.depth));
      out.push(list ? "]" : "}");
      continue;
    }
    if (frame.wrote) out.push(",");
    frame.wrote = true;
    if (pretty(frame)) out.push(lineStart(frame.depth + 1));
    if (child.key !== undefined) out.push(JSON.stringify(child.key), pretty(frame) ? ": " : ":");
    open(child.item, frame.depth + 1);
  }
  return out.join("");
}
