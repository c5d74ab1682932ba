// Case-blind, non-overlapping find, shared by the result viewer and other read-only text views.

export interface HighlightPiece {
  text: string;
  match: boolean;
}

/** Lower case of the text with every position kept: a character whose lower case is longer (the
 * dotted capital I becomes two code units) stays as it is, so match positions and lengths are
 * those of the text itself. */
export function foldCase(text: string): string {
  const lower = text.toLowerCase();
  if (lower.length === text.length) return lower;
  let out = "";
  for (const char of text) {
    const folded = char.toLowerCase();
    out += folded.length === char.length ? folded : char;
  }
  return out;
}

export function findMatches(text: string, query: string): number[] {
  if (query === "") return [];
  const haystack = foldCase(text);
  const needle = foldCase(query);
  const positions: number[] = [];
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) {
    positions.push(at);
  }
  return positions;
}

export function countMatches(text: string, query: string): number {
  return findMatches(text, query).length;
}

/** The text cut at the given match positions (each `length` long), from `from` to `to`. */
export function piecesBetween(text: string, positions: readonly number[], length: number, from = 0, to = text.length): HighlightPiece[] {
  const pieces: HighlightPiece[] = [];
  let at = from;
  for (const position of positions) {
    if (position < at || position + length > to) continue;
    if (position > at) pieces.push({ text: text.slice(at, position), match: false });
    pieces.push({ text: text.slice(position, position + length), match: true });
    at = position + length;
  }
  if (at < to || pieces.length === 0) pieces.push({ text: text.slice(at, to), match: false });
  return pieces;
}

/** The text cut at the matches; each match keeps the text's own characters, as many as the query has. */
export function highlightMatches(text: string, query: string): HighlightPiece[] {
  return piecesBetween(text, findMatches(text, query), query.length);
}
