// Read-only text and table panes that highlight the find query. A text or table of some size is
// drawn in parts, the first at once and the others in later tasks; a very large one is drawn only
// where its scrolling box shows it. Either way typing in the find box stays quick.
import { memo, useMemo, useRef, type Ref } from "react";
import { findMatches, highlightMatches, piecesBetween } from "./find";
import type { TableData } from "./contentType";
import { useProgressive } from "./useProgressive";
import { useVisibleRows } from "./useVisibleRows";

/** From this length on a text is drawn only where its box shows it. */
export const VIRTUAL_TEXT_CHARS = 100_000;
/** From this many rows on a table is drawn only where its box shows it. */
export const VIRTUAL_TABLE_ROWS = 2000;
/** The longest piece of a line a very large text draws as one row; the line goes on below. */
export const MAX_ROW_CHARS = 2000;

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
  if (text.length >= VIRTUAL_TEXT_CHARS) return <VirtualTextPane text={text} query={query} />;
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
  if (table.rows.length >= VIRTUAL_TABLE_ROWS) return <VirtualTablePane table={table} query={query} />;
  return <PartedTablePane table={table} query={query} />;
}

function PartedTablePane({ table, query }: { table: TableData; query: string }) {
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

/** Where each drawn row of a very large text starts and ends: its lines, cut every MAX_ROW_CHARS. */
function rowSpans(text: string): { starts: number[]; ends: number[] } {
  const starts: number[] = [];
  const ends: number[] = [];
  for (let line = 0; line <= text.length; ) {
    const found = text.indexOf("\n", line);
    const end = found < 0 ? text.length : found;
    let at = line;
    do {
      starts.push(at);
      ends.push(Math.min(end, at + MAX_ROW_CHARS));
      at += MAX_ROW_CHARS;
    } while (at < end);
    line = end + 1;
  }
  return { starts, ends };
}

/** The first index whose position is at least `value`. */
function lowerBound(positions: readonly number[], value: number): number {
  let low = 0;
  let high = positions.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (positions[middle] < value) low = middle + 1;
    else high = middle;
  }
  return low;
}

function VirtualTextPane({ text, query }: { text: string; query: string }) {
  const rows = useMemo(() => rowSpans(text), [text]);
  const positions = useMemo(() => findMatches(text, query), [text, query]);
  const view = useVisibleRows(rows.starts.length, 18);
  const shown = [];
  for (let i = view.first; i < view.last; i++) {
    const from = rows.starts[i];
    const to = rows.ends[i];
    const own = positions.slice(lowerBound(positions, from), lowerBound(positions, to));
    shown.push(
      <div key={i} style={{ height: view.rowPx }}>
        {own.length === 0 ? text.slice(from, to) : <TextPart text={text} positions={own} length={query.length} from={from} to={to} marked />}
      </div>,
    );
  }
  return (
    <div className="reading-surface">
      <div ref={view.boxRef} onScroll={view.onScroll} data-testid="text-rows" className="max-h-[640px] overflow-auto">
        <pre className="relative m-0 whitespace-pre select-text font-mono" style={{ height: rows.starts.length * view.rowPx }}>
          <div ref={view.probeRef as Ref<HTMLDivElement>} aria-hidden="true" className="invisible absolute">
            X
          </div>
          <div style={{ transform: `translateY(${view.first * view.rowPx}px)` }}>{shown}</div>
        </pre>
      </div>
    </div>
  );
}

function VirtualTablePane({ table, query }: { table: TableData; query: string }) {
  const view = useVisibleRows(table.rows.length, 26);
  const columns = table.headers.length;
  return (
    <div className="reading-surface">
      <div ref={view.boxRef} onScroll={view.onScroll} data-testid="table-rows" className="max-h-[640px] overflow-auto">
        <table className="w-full table-fixed border-collapse select-text font-mono text-[12px]">
          <thead className="sticky top-0 bg-surface">
            <tr>
              {table.headers.map((header, i) => (
                <th key={i} className="truncate border-b border-hairline px-2 py-1 text-left font-semibold">
                  {header}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {view.first > 0 && <tr aria-hidden="true" style={{ height: view.first * view.rowPx }} />}
            {table.rows.slice(view.first, view.last).map((row, r) => (
              <tr key={view.first + r} ref={r === 0 ? (view.probeRef as Ref<HTMLTableRowElement>) : undefined}>
                {Array.from({ length: columns }, (_, c) => (
                  <td key={c} title={row[c]} className="truncate border-b border-hairline px-2 py-1">
                    <MarkedText text={row[c] ?? ""} query={query} />
                  </td>
                ))}
              </tr>
            ))}
            {view.last < table.rows.length && <tr aria-hidden="true" style={{ height: (table.rows.length - view.last) * view.rowPx }} />}
          </tbody>
        </table>
      </div>
    </div>
  );
}
