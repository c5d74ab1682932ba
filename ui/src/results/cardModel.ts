// What a result card shows, counts and copies, apart from drawing it.
import { detectContentType, parseTable, type ContentType } from "./contentType";
import { countMatches } from "./find";
import { indentedJson, type ResultBlock } from "./normalizeResult";
import { convertView, defaultView, prettyJson, type ResultView } from "./views";

/** The chosen view per block position; a missing entry means "auto". */
export type ChosenViews = Record<number, ResultView>;

const SHORT_TEXT_LIMIT = 200;

export function isShortPlainText(text: string, type: ContentType): boolean {
  return type === "text" && text.trim().length < SHORT_TEXT_LIMIT && !text.includes("\n");
}

export function effectiveView(type: ContentType, chosen: ResultView | undefined): ResultView {
  const view = chosen ?? "auto";
  return view === "auto" ? defaultView(type) : view;
}

/** The texts of a block that its chosen view highlights, and so counts. */
export function searchableTexts(block: ResultBlock, chosen: ResultView | undefined): string[] {
  if (block.kind !== "text") return [];
  const type = detectContentType(block.text);
  if (isShortPlainText(block.text, type)) return [block.text];
  const view = effectiveView(type, chosen);
  if (view === "markdown") return [];
  const converted = convertView(block.text, type, view);
  if (converted !== undefined) return [converted];
  if (view === "html") return [];
  if (view === "json") return [prettyJson(block.text)];
  if (view === "table") {
    const table = parseTable(block.text, type);
    return table ? table.rows.flat() : [block.text];
  }
  return [block.text];
}

export function matchCount(
  result: unknown,
  blocks: ResultBlock[],
  chosen: ChosenViews,
  raw: boolean,
  findText: string,
): number {
  const texts = raw ? [indentedJson(result)] : blocks.flatMap((block, i) => searchableTexts(block, chosen[i]));
  return countIn(texts, findText.trim());
}

/** Matches of the query (already trimmed) in all the texts. */
export function countIn(texts: readonly string[], query: string): number {
  if (query === "") return 0;
  return texts.reduce((total, text) => total + countMatches(text, query), 0);
}

/** The one text block's text when there is exactly one, otherwise the whole answer as JSON. */
export function copyText(result: unknown, blocks: ResultBlock[]): string {
  const texts = blocks.filter((block) => block.kind === "text");
  return texts.length === 1 ? texts[0].text : indentedJson(result);
}

/** The header's "Detected:" word: the first text block's type, or the first block's kind. */
export function detectedLabel(blocks: ResultBlock[]): string {
  const first = blocks.find((block) => block.kind === "text");
  return first ? detectContentType(first.text) : blocks[0].kind;
}
