// The request and response texts of a flow: re-indenting, expanding JSON held inside strings,
// and the token colouring of the panes.
import { writeJson } from "../json/writeJson";

/** Parsed and written again with two-space indentation; unchanged when it does not parse. */
export function reindentJson(text: string): string {
  try {
    return writeJson(JSON.parse(text), { indent: 2 });
  } catch {
    return text;
  }
}

const NESTED_LEVELS = 5;

function parseEmbedded(text: string): unknown {
  const trimmed = text.trim();
  if (!trimmed.startsWith("{") && !trimmed.startsWith("[")) return undefined;
  try {
    const value: unknown = JSON.parse(trimmed);
    return typeof value === "object" && value !== null ? value : undefined;
  } catch {
    return undefined;
  }
}

interface Expansion {
  value: unknown;
  levelsLeft: number;
  put: (expanded: unknown) => void;
}

function putMember(target: Record<string, unknown>, key: string, value: unknown): void {
  Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
}

/** The value with JSON texts inside strings parsed, `levels` deep; built on a stack of its own, as
 * a captured message can nest deeper than the script stack. */
function expandValue(root: unknown, levels: number): unknown {
  let result: unknown;
  const work: Expansion[] = [{ value: root, levelsLeft: levels, put: (expanded) => (result = expanded) }];
  while (work.length > 0) {
    const { value, levelsLeft, put } = work.pop()!;
    if (typeof value === "string") {
      const inner = levelsLeft > 0 ? parseEmbedded(value) : undefined;
      if (inner === undefined) put(value);
      else work.push({ value: inner, levelsLeft: levelsLeft - 1, put });
    } else if (Array.isArray(value)) {
      const out: unknown[] = new Array<unknown>(value.length).fill(null);
      put(out);
      value.forEach((each, i) => work.push({ value: each, levelsLeft, put: (expanded) => (out[i] = expanded) }));
    } else if (typeof value === "object" && value !== null) {
      const out: Record<string, unknown> = {};
      put(out);
      for (const [key, each] of Object.entries(value)) {
        putMember(out, key, null);
        work.push({ value: each, levelsLeft, put: (expanded) => putMember(out, key, expanded) });
      }
    } else {
      put(value);
    }
  }
  return result;
}

/** Only backslash-n, -t and -r become their characters; an escaped backslash stays as written. */
function unescapeWhitespace(text: string): string {
  return text.replace(/\\(.)/g, (whole, next: string) => {
    if (next === "n") return "\n";
    if (next === "t") return "\t";
    if (next === "r") return "\r";
    return whole;
  });
}

export function expandNestedJson(text: string): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return text;
  }
  return unescapeWhitespace(writeJson(expandValue(parsed, NESTED_LEVELS), { indent: 2 }));
}

/** What a pane shows: re-indented, then expanded while the nested switch is on. */
export function paneText(raw: string, nested: boolean): string {
  const indented = reindentJson(raw);
  return nested ? expandNestedJson(indented) : indented;
}

export type JsonTokenKind = "key" | "string" | "number" | "literal" | "punct" | "space" | "other";

export interface JsonToken {
  text: string;
  kind: JsonTokenKind;
}

const TOKEN = /("(?:[^"\\]|\\.)*")(\s*:)?|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|(true|false|null)|([{}[\],:])|(\s+)/g;

export function highlightJsonTokens(text: string): JsonToken[] {
  const tokens: JsonToken[] = [];
  let from = 0;
  for (const match of text.matchAll(TOKEN)) {
    const at = match.index;
    if (at > from) tokens.push({ text: text.slice(from, at), kind: "other" });
    if (match[1] !== undefined) {
      if (match[2] !== undefined) {
        tokens.push({ text: match[1], kind: "key" });
        const spaced = match[2];
        const colon = spaced.length - 1;
        if (colon > 0) tokens.push({ text: spaced.slice(0, colon), kind: "space" });
        tokens.push({ text: ":", kind: "punct" });
      } else tokens.push({ text: match[1], kind: "string" });
    } else if (match[3] !== undefined) tokens.push({ text: match[3], kind: "number" });
    else if (match[4] !== undefined) tokens.push({ text: match[4], kind: "literal" });
    else if (match[5] !== undefined) tokens.push({ text: match[5], kind: "punct" });
    else tokens.push({ text: match[0], kind: "space" });
    from = at + match[0].length;
  }
  if (from < text.length) tokens.push({ text: text.slice(from), kind: "other" });
  return tokens;
}

export const TOKEN_CLASS: Record<JsonTokenKind, string> = {
  key: "text-accent",
  string: "text-ok",
  number: "text-warn",
  literal: "text-accent/70",
  punct: "text-dim",
  space: "",
  other: "text-dim",
};
