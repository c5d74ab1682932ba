// Turns the raw answer of a tool call, resource read or prompt get into displayable blocks.
import { writeJson } from "../json/writeJson";

export type ResultBlock =
  | { kind: "text"; text: string; label?: string; uri?: string; mimeType?: string }
  | { kind: "image"; mimeType: string; dataB64: string; label?: string }
  | { kind: "audio"; mimeType: string; dataB64: string; label?: string }
  | { kind: "resourceLink"; uri: string; name?: string; label?: string }
  | { kind: "blob"; bytes: number; uri?: string; mimeType?: string; label?: string };

export interface NormalizedResult {
  blocks: ResultBlock[];
  isError: boolean;
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/** Two-space JSON of any value; undefined (never in a parsed answer) is written as null. */
export function indentedJson(value: unknown): string {
  return writeJson(value, { indent: 2 });
}

/** Leaves out the optional members that are absent, so blocks compare and print cleanly. */
function withOptional<T extends object>(base: T, extra: Record<string, string | undefined>): T {
  const out: Record<string, unknown> = { ...(base as Record<string, unknown>) };
  for (const [key, value] of Object.entries(extra)) if (value !== undefined) out[key] = value;
  return out as T;
}

/** Decoded size of base64 data, from its length alone, so malformed data still gives a size. */
export function decodedBase64Size(data: string): number {
  const compact = data.replace(/\s+/g, "");
  const pad = compact.endsWith("==") ? 2 : compact.endsWith("=") ? 1 : 0;
  return Math.max(0, Math.floor((compact.length * 3) / 4) - pad);
}

function resourceContent(item: unknown, label: string | undefined, out: ResultBlock[]): void {
  if (!isObject(item)) return;
  const uri = text(item.uri);
  const mimeType = text(item.mimeType);
  const body = text(item.text);
  if (body !== undefined) {
    out.push(withOptional({ kind: "text", text: body } as ResultBlock, { label, uri, mimeType }));
    return;
  }
  const blob = text(item.blob);
  if (blob !== undefined) {
    out.push(withOptional({ kind: "blob", bytes: decodedBase64Size(blob) } as ResultBlock, { label, uri, mimeType }));
    return;
  }
  out.push(withOptional({ kind: "text", text: indentedJson(item) } as ResultBlock, { label }));
}

function contentItem(item: unknown, label: string | undefined, out: ResultBlock[]): void {
  if (item === null || item === undefined) return;
  if (!isObject(item)) {
    out.push(withOptional({ kind: "text", text: indentedJson(item) } as ResultBlock, { label }));
    return;
  }
  switch (item.type) {
    case "text":
      out.push(withOptional({ kind: "text", text: text(item.text) ?? "" } as ResultBlock, { label }));
      return;
    case "image":
    case "audio":
      out.push(
        withOptional(
          {
            kind: item.type,
            mimeType: text(item.mimeType) ?? (item.type === "image" ? "image/png" : "audio/wav"),
            dataB64: text(item.data) ?? "",
          } as ResultBlock,
          { label },
        ),
      );
      return;
    case "resource_link":
      out.push(
        withOptional({ kind: "resourceLink", uri: text(item.uri) ?? "" } as ResultBlock, {
          name: text(item.name),
          label,
        }),
      );
      return;
    case "resource":
      resourceContent(item.resource, label, out);
      return;
    default:
      out.push(withOptional({ kind: "text", text: indentedJson(item) } as ResultBlock, { label }));
  }
}

export function normalizeResult(result: unknown): NormalizedResult {
  const tested: Json = isObject(result) ? result : {};
  const blocks: ResultBlock[] = [];
  if (Array.isArray(tested.content)) {
    for (const item of tested.content) contentItem(item, undefined, blocks);
  } else if (Array.isArray(tested.contents)) {
    for (const item of tested.contents) resourceContent(item, undefined, blocks);
  } else if (Array.isArray(tested.messages)) {
    for (const message of tested.messages) {
      const content = isObject(message) ? message.content : undefined;
      const role = isObject(message) ? text(message.role) : undefined;
      contentItem(content, role, blocks);
    }
  }
  if (Object.hasOwn(tested, "structuredContent")) {
    blocks.push({ kind: "text", text: indentedJson(tested.structuredContent), label: "structuredContent" });
  }
  if (blocks.length === 0) {
    blocks.push({ kind: "text", text: typeof result === "string" ? result : indentedJson(result) });
  }
  return { blocks, isError: tested.isError === true };
}
