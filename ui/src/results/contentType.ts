// Recognising what a text block holds, and reading delimited text and JSON as tables.

import { writeJson } from "../json/writeJson";
import { lastResults } from "./lastResults";

export type ContentType = "json" | "xml" | "html" | "tsv" | "csv" | "markdown" | "text";

export interface TableData {
  headers: string[];
  rows: string[][];
}

const HTML_START = new RegExp(
  "^<(?:!doctype\\s+html|html|head|body|div|p|span|a|ul|ol|li|table|tr|td|th|h[1-6]|br|hr|img|section|article|nav|header|footer|main|form|input|button|label|strong|em|b|i|u|code|pre|blockquote|style|script|meta|link|title)\\b",
  "i",
);
const MARKDOWN_LINE = [/^#{1,6}\s/, /^```/, /^\s*[-*]\s+\S/, /^>\s/];
const MARKDOWN_LINK = /\[[^\]]+\]\([^)\s]+\)/;

export function parsesAsJson(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

/** One line of delimited text as cells; a quoted cell may hold the delimiter and doubled quotes. */
export function splitDelimitedLine(line: string, delimiter: string): string[] {
  const cells: string[] = [];
  let cell = "";
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const ch = line[i];
    if (quoted) {
      if (ch === '"' && line[i + 1] === '"') {
        cell += '"';
        i++;
      } else if (ch === '"') {
        quoted = false;
      } else {
        cell += ch;
      }
    } else if (ch === '"' && cell === "") {
      quoted = true;
    } else if (ch === delimiter) {
      cells.push(cell);
      cell = "";
    } else {
      cell += ch;
    }
  }
  cells.push(cell);
  return cells;
}

/** The lines of a text as cells when every line has the first line's count (at least two). */
export function readDelimited(text: string, delimiter: string): string[][] | undefined {
  const lines = text.replace(/\r\n/g, "\n").replace(/\n+$/, "").split("\n");
  if (lines.length < 2) return undefined;
  const table = lines.map((line) => splitDelimitedLine(line, delimiter));
  const width = table[0].length;
  if (width < 2 || table.some((cells) => cells.length !== width)) return undefined;
  return table;
}

function looksLikeMarkdown(text: string): boolean {
  if (MARKDOWN_LINK.test(text)) return true;
  return text.split("\n").some((line) => MARKDOWN_LINE.some((rule) => rule.test(line)));
}

/** What the text holds; the last few answers' types are kept, as a large one is parsed to tell. */
export const detectContentType = lastResults(detectUncached);

function detectUncached(text: string): ContentType {
  const trimmed = text.trim();
  if ((trimmed.startsWith("{") || trimmed.startsWith("[")) && parsesAsJson(trimmed)) return "json";
  if (/^<\?xml/i.test(trimmed)) return "xml";
  if (HTML_START.test(trimmed)) return "html";
  if (/^<[A-Za-z]/.test(trimmed)) return "xml";
  if (readDelimited(trimmed, "\t")) return "tsv";
  if (readDelimited(trimmed, ",")) return "csv";
  if (looksLikeMarkdown(trimmed)) return "markdown";
  return "text";
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isScalar(value: unknown): boolean {
  return value === null || ["string", "number", "boolean"].includes(typeof value);
}

function cellOf(value: unknown): string {
  if (value === undefined) return "";
  if (typeof value === "string") return value;
  return writeJson(value);
}

function jsonTable(value: unknown): TableData | undefined {
  if (isPlainObject(value)) {
    const entries = Object.entries(value);
    if (entries.length === 0 || entries.some(([, v]) => !isScalar(v))) return undefined;
    return {
      headers: entries.map(([name]) => name),
      rows: [entries.map(([, v]) => (v === null ? "" : String(v)))],
    };
  }
  if (Array.isArray(value)) {
    if (value.length === 0 || !value.every(isPlainObject)) return undefined;
    const headers: string[] = [];
    const seen = new Set<string>();
    for (const element of value) {
      for (const name of Object.keys(element)) {
        if (!seen.has(name)) {
          seen.add(name);
          headers.push(name);
        }
      }
    }
    const rows = value.map((element) =>
      headers.map((name) => cellOf(Object.hasOwn(element, name) ? element[name] : undefined)),
    );
    return { headers, rows };
  }
  return undefined;
}

// One cache per type: the same table object comes back for the same text, so a drawn table is not
// drawn again on every keystroke.
const tableCaches = new Map<ContentType, (text: string) => TableData | undefined>();

export function parseTable(text: string, type: ContentType): TableData | undefined {
  let cached = tableCaches.get(type);
  if (!cached) {
    cached = lastResults((each) => parseUncached(each, type));
    tableCaches.set(type, cached);
  }
  return cached(text);
}

function parseUncached(text: string, type: ContentType): TableData | undefined {
  if (type === "json") {
    try {
      return jsonTable(JSON.parse(text));
    } catch {
      return undefined;
    }
  }
  if (type === "csv" || type === "tsv") {
    const table = readDelimited(text.trim(), type === "csv" ? "," : "\t");
    if (!table) return undefined;
    return { headers: table[0], rows: table.slice(1) };
  }
  return undefined;
}
