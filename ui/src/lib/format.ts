// Number and age texts shared by every screen.

/** Drops a trailing ".0" from a one-decimal text. */
function oneDecimal(value: number): string {
  const text = value.toFixed(1);
  return text.endsWith(".0") ? text.slice(0, -2) : text;
}

/** 999 → "999", 1234 → "1.2K", 999500 → "1M", 1500000 → "1.5M". */
export function formatTokenCount(n: number): string {
  if (n < 1000) return String(Math.round(n));
  if (n < 999_500) return `${oneDecimal(n / 1000)}K`;
  return `${oneDecimal(n / 1_000_000)}M`;
}

/** How long ago, in the largest whole unit up to hours: "just now", "45s ago", "3m ago", "50h ago". */
export function formatAgo(milliseconds: number): string {
  const seconds = Math.floor(milliseconds / 1000);
  if (seconds < 30) return "just now";
  if (seconds < 60) return `${seconds}s ago`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  return `${Math.floor(minutes / 60)}h ago`;
}

/** The first `count` characters as the reader sees them (a flag, an accented letter or an emoji is
 * one), upper-cased: the two-letter labels of tiles and badges. */
export function leadingLetters(text: string, count = 2): string {
  const segmenter = typeof Intl.Segmenter === "function" ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : undefined;
  const characters = segmenter ? Array.from(segmenter.segment(text), (part) => part.segment) : Array.from(text);
  return characters.slice(0, count).join("").toUpperCase();
}
