// Case-blind, non-overlapping find, shared by the result viewer and other read-only text views.

export interface HighlightPiece {
  text: string;
  match: boolean;
}

export function findMatches(text: string, query: string): number[] {
  if (query === "") return [];
  const haystack = text.toLowerCase();
  const needle = query.toLowerCase();
  const positions: number[] = [];
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) {
    positions.push(at);
  }
  return positions;
}

export function countMatches(text: string, query: string): number {
  return findMatches(text, query).length;
}

/** The text cut at the matches; each match keeps the text's own characters, as many as the query has. */
export function highlightMatches(text: string, query: string): HighlightPiece[] {
  const pieces: HighlightPiece[] = [];
  let from = 0;
  for (const at of findMatches(text, query)) {
    if (at < from) continue;
    if (at > from) pieces.push({ text: text.slice(from, at), match: false });
    pieces.push({ text: text.slice(at, at + query.length), match: true });
    from = at + query.length;
  }
  if (from < text.length || pieces.length === 0) pieces.push({ text: text.slice(from), match: false });
  return pieces;
}
