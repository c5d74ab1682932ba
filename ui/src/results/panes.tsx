// Read-only text and table panes that highlight the find query.
import { highlightMatches } from "./find";
import type { TableData } from "./contentType";

export function Highlighted({ text, query }: { text: string; query: string }) {
  if (query === "") return <>{text}</>;
  return (
    <>
      {highlightMatches(text, query).map((piece, i) =>
        piece.match ? (
          <mark key={i} className="rounded-sm bg-warn-tint text-ink">
            {piece.text}
          </mark>
        ) : (
          <span key={i}>{piece.text}</span>
        ),
      )}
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

export function TablePane({ table, query }: { table: TableData; query: string }) {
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
          {table.rows.map((row, r) => (
            <tr key={r}>
              {row.map((cell, c) => (
                <td key={c} className="border-b border-hairline px-2 py-1 align-top">
                  <Highlighted text={cell} query={query} />
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
