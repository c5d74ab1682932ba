// The views a text block offers, and the conversions between them.
import TurndownService from "turndown";
import { parseTable, type ContentType, type TableData } from "./contentType";
import { writeJson } from "../json/writeJson";
import { lastResults } from "./lastResults";

export type ResultView = "auto" | "json" | "table" | "csv" | "tsv" | "markdown" | "html" | "xml" | "text" | "raw";

export const VIEW_LABELS: Record<ResultView, string> = {
  auto: "Auto",
  json: "JSON",
  table: "Table",
  csv: "CSV",
  tsv: "TSV",
  markdown: "Markdown",
  html: "HTML",
  xml: "XML",
  text: "Text",
  raw: "Raw",
};

export function viewOptions(type: ContentType, text: string): ResultView[] {
  switch (type) {
    case "json":
      return parseTable(text, "json")
        ? ["auto", "json", "table", "csv", "tsv", "xml", "raw"]
        : ["auto", "json", "xml", "raw"];
    case "csv":
      return ["auto", "table", "csv", "tsv", "json", "xml", "raw"];
    case "tsv":
      return ["auto", "table", "tsv", "csv", "json", "xml", "raw"];
    case "markdown":
      return ["auto", "markdown", "raw"];
    case "html":
      return ["auto", "html", "text", "markdown", "raw"];
    case "xml":
      return ["auto", "xml", "raw"];
    case "text":
      return ["auto", "raw", "markdown"];
  }
}

export function defaultView(type: ContentType): ResultView {
  switch (type) {
    case "csv":
    case "tsv":
      return "table";
    case "text":
      return "raw";
    default:
      return type;
  }
}

export function escapeXml(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&apos;");
}

export function xmlName(name: string): string {
  const kept = name.replace(/[^A-Za-z0-9_]/g, "");
  return /^[A-Za-z_]/.test(kept) ? kept : `_${kept}`;
}

const XML_DEPTH_LIMIT = 32;

function valueAsXml(value: unknown, depth: number): string {
  if (value === null) return "";
  if (depth >= XML_DEPTH_LIMIT) return escapeXml(writeJson(value));
  if (Array.isArray(value)) return value.map((v) => `<item>${valueAsXml(v, depth + 1)}</item>`).join("");
  if (typeof value === "object") {
    return Object.entries(value as Record<string, unknown>)
      .map(([key, v]) => {
        const name = xmlName(key);
        return `<${name}>${valueAsXml(v, depth + 1)}</${name}>`;
      })
      .join("");
  }
  return escapeXml(String(value));
}

export function jsonToXml(value: unknown): string {
  return `<root>${valueAsXml(value, 0)}</root>`;
}

function tableLines(table: TableData, cell: (text: string) => string, separator: string): string {
  return [table.headers, ...table.rows].map((row) => row.map(cell).join(separator)).join("\n");
}

export function tableToCsv(table: TableData): string {
  return tableLines(table, (text) => (/[",\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text), ",");
}

export function tableToTsv(table: TableData): string {
  return tableLines(table, (text) => text.replace(/[\t\r\n]+/g, " "), "\t");
}

export function tableToXml(table: TableData): string {
  const names = table.headers.map(xmlName);
  const rows = table.rows.map(
    (row) => `  <row>${names.map((name, i) => `<${name}>${escapeXml(row[i] ?? "")}</${name}>`).join("")}</row>`,
  );
  return `<rows>\n${rows.join("\n")}\n</rows>`;
}

export function tableToJson(table: TableData): string {
  const objects = table.rows.map((row) => {
    // A prototype-free object, so a header such as "__proto__" is an ordinary member.
    const record: Record<string, string> = Object.create(null);
    table.headers.forEach((header, i) => {
      record[header] = row[i] ?? "";
    });
    return record;
  });
  return writeJson(objects, { indent: 2 });
}

export function htmlToText(html: string): string {
  return html
    .replace(/<script\b[^>]*>[\s\S]*?<\/script\s*>/gi, "")
    .replace(/<style\b[^>]*>[\s\S]*?<\/style\s*>/gi, "")
    .replace(/<\/?(?:br|p|div|li|h[1-6]|tr)\b[^>]*>/gi, "\n")
    .replace(/<[^>]*>/g, "")
    .replace(/&nbsp;/g, " ")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, "&")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

let converter: TurndownService | undefined;

export function htmlToMarkdown(html: string): string {
  try {
    if (!converter) {
      converter = new TurndownService({ headingStyle: "atx", codeBlockStyle: "fenced", bulletListMarker: "-" });
      converter.remove(["script", "style"]);
    }
    return converter.turndown(html);
  } catch {
    return htmlToText(html);
  }
}

/** The text parsed and written again with two-space indentation; unchanged when it does not parse. */
export const prettyJson = lastResults(prettyUncached);

function prettyUncached(text: string): string {
  try {
    return writeJson(JSON.parse(text), { indent: 2 });
  } catch {
    return text;
  }
}

const conversionCaches = new Map<string, (text: string) => string | undefined>();

/** The converted text, or undefined when the view shows the text itself or needs no conversion. */
export function convertView(text: string, type: ContentType, view: ResultView): string | undefined {
  const key = `${type} ${view}`;
  let cached = conversionCaches.get(key);
  if (!cached) {
    cached = lastResults((each) => convertUncached(each, type, view));
    conversionCaches.set(key, cached);
  }
  return cached(text);
}

function convertUncached(text: string, type: ContentType, view: ResultView): string | undefined {
  if (view === type) return undefined;
  if (view === "text") return type === "html" ? htmlToText(text) : undefined;
  if (view === "markdown") return type === "html" ? htmlToMarkdown(text) : undefined;
  if (view !== "csv" && view !== "tsv" && view !== "xml" && view !== "json") return undefined;
  if (view === "xml" && type === "json") {
    try {
      return jsonToXml(JSON.parse(text));
    } catch {
      return undefined;
    }
  }
  const table = parseTable(text, type);
  if (!table) return undefined;
  switch (view) {
    case "csv":
      return tableToCsv(table);
    case "tsv":
      return tableToTsv(table);
    case "xml":
      return tableToXml(table);
    case "json":
      return tableToJson(table);
  }
}
