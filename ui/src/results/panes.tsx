// Read-only text and table panes that highlight the find query. A large text or table is drawn in
// parts: the first at once, the others in later tasks, so typing in the find box stays quick.
import { memo, useMemo, useRef } from "react";
import { findMatches, highlightMatches, piecesBetween } from "./find";
import type { TableData } from "./contentType";
import { useProgressive } from "./useProgressive";

/** Matches highlighted per part of a text; the parts after the first follow one per task. */
export const MATCHES_PER_PART = 500;
/** Table rows drawn per part. */
export const ROWS_PER_PART = 250;

function Mark({ text }: { text: string }) {
  return <mark className="rounded-sm bg-warn-tint text-ink">{text}</mark>;
}

/** A short text with its matches marked, drawn at once (table cells, labels). */
export function MarkedText({ text, query }: { text: string; query: string }) {
  if (query === "") return <>{text}</>;
  return (
    <>
      {highlightMatches(text, query).map((piece, i) => (piece.match ? <Mark key={i} text={piece.text} /> : piece.text))}
    </>
  );
}

interface PartProps {
  text: string;
  positions: readonly number[];
  length: number;
  from: number;
  to: number;
  marked: boolean;
}

const TextPart = memo(function TextPart({ text, positions, length, from, to, marked }: PartProps) {
  if (!marked) return <>{text.slice(from, to)}</>;
  return (
    <>
      {piecesBetween(text, positions, length, from, to).map((piece, i) => (piece.match ? <Mark key={i} text={piece.text} /> : piece.text))}
    </>
  );
});

/** The text with its matches marked, part by part. */
export function Highlighted({ text, query }: { text: string; query: string }) {
  const positions = useMemo(() => findMatches(text, query), [text, query]);
  const parts = useMemo(() => {
    const out: { from: number; to: number; positions: readonly number[] }[] = [];
    let from = 0;
    for (let first = 0; first < positions.length; first += MATCHES_PER_PART) {
      const own = positions.slice(first, first + MATCHES_PER_PART);
      const to = first + MATCHES_PER_PART < positions.length ? own[own.length - 1] + query.length : text.length;
      out.push({ from, to, positions: own });
      from = to;
    }
    return out;
  }, [positions, text, query.length]);
  const marked = useProgressive(parts.length, parts, 1, 1);
  if (query === "" || parts.length === 0) return <>{text}</>;
  return (
    <>
      {parts.map((part, i) => (
        <TextPart key={i} text={text} positions={part.positions} length={query.length} from={part.from} to={part.to} marked={i < marked} />
      ))}
    </>
  );
}

export function TextPane({ text, query = "" }: { text: string; query?: string }) {
  return (
    <div className="reading-surface">
      <pre className="m-0 whitespace-pre-wrap break-all select-text font-mono">
        <Highlighted text={text} query={query} />
      </pre>
    </div>
  );
}

const TableRows = memo(function TableRows({ table, from, to, query }: { table: TableData; from: number; to: number; query: string }) {
  return (
    <>
      {table.rows.slice(from, to).map((row, r) => (
        <tr key={from + r}>
          {row.map((cell, c) => (
            <td key={c} className="border-b border-hairline px-2 py-1 align-top">
              <MarkedText text={cell} query={query} />
            </td>
          ))}
        </tr>
      ))}
    </>
  );
});

export function TablePane({ table, query }: { table: TableData; query: string }) {
  const parts = Math.ceil(table.rows.length / ROWS_PER_PART);
  const drawn = useProgressive(parts, table, 1, 1);
  const marked = useProgressive(parts, query, 1, 1);
  // A part not yet reached by the new query keeps the query it was drawn with, so a keystroke
  // redraws one part now and the others later.
  const drawnWith = useRef<string[]>([]);
  for (let i = 0; i < Math.min(marked, drawn); i++) drawnWith.current[i] = query;
  return (
    <div className="reading-surface overflow-x-auto">
      <table className="w-full border-collapse select-text font-mono text-[12px]">
        <thead>
          <tr>
            {table.headers.map((header, i) => (
              <th key={i} className="border-b border-hairline px-2 py-1 text-left font-semibold">
                {header}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {Array.from({ length: drawn }, (_, i) => (
            <TableRows key={i} table={table} from={i * ROWS_PER_PART} to={(i + 1) * ROWS_PER_PART} query={drawnWith.current[i] ?? ""} />
          ))}
        </tbody>
      </table>
    </div>
  );
}
