import { useState } from "react";
import type { FormNode } from "../formTypes";
import { RequiredBadge, SchemaIcon } from "./badges";
import { Input } from "../../components/controls";
import { countMatches } from "../../results/find";
import { Highlighted } from "../../results/panes";
import { schemaRows, type SchemaRow } from "./typeLabels";
import { writeJson } from "../../json/writeJson";

function rowMatches(row: SchemaRow, query: string): number {
  const texts = [row.name, row.description ?? "", ...(row.enumValues ?? [])];
  return texts.reduce((sum, text) => sum + countMatches(text, query), 0);
}

function TypedRows({ rows, query }: { rows: SchemaRow[]; query: string }) {
  return (
    <div className="flex flex-col">
      {rows.map((row, i) => (
        <div key={i} className="flex gap-3 border-b border-hairline py-1.5 last:border-b-0">
          <div className="flex w-[138px] shrink-0 flex-wrap items-center gap-1.5">
            <span className="select-text break-all font-mono text-[12px]">
              <Highlighted text={row.name} query={query} />
            </span>
            {row.required && <RequiredBadge />}
          </div>
          <div className="min-w-0 flex-1 text-[11.5px]">
            <span className="rounded-sm bg-accent-tint px-1 font-mono text-[10.5px] text-accent">{row.typeLabel}</span>
            {row.enumValues !== undefined && (
              <span className="ml-2 font-mono wrap-anywhere text-dim">
                enum:{" "}
                {row.enumValues.map((value, j) => (
                  <span key={j}>
                    {j > 0 && " | "}
                    <Highlighted text={value} query={query} />
                  </span>
                ))}
              </span>
            )}
            {row.description !== undefined && (
              <p className="mt-0.5 select-text text-faint">
                <Highlighted text={row.description} query={query} />
              </p>
            )}
          </div>
        </div>
      ))}
    </div>
  );
}

export interface SchemaViewerProps {
  /** The tool's raw input schema as the server sent it. */
  schema: unknown;
  /** The compiled form's root nodes, or nothing when the schema did not compile. */
  root?: readonly FormNode[] | null;
}

/** The read-only view of a tool's input schema, typed or as JSON, with a find box. */
export function SchemaViewer({ schema, root }: SchemaViewerProps) {
  const rows = root ? schemaRows(root) : [];
  const hasRows = rows.length > 0;
  const [tab, setTab] = useState<"typed" | "json">(hasRows ? "typed" : "json");
  const [query, setQuery] = useState("");
  const shownTab = hasRows ? tab : "json";
  const needle = query.trim();
  const json = writeJson(schema ?? null, { indent: 2 });
  const count =
    needle === "" ? 0 : shownTab === "typed" ? rows.reduce((sum, row) => sum + rowMatches(row, needle), 0) : countMatches(json, needle);

  const tabButton = (name: "typed" | "json", label: string) => (
    <button
      type="button"
      data-testid={`schema-sub-${name}`}
      aria-pressed={shownTab === name}
      onClick={() => setTab(name)}
      className={`rounded-md px-2 py-0.5 font-mono text-[11px] ${shownTab === name ? "bg-surface text-ink shadow-sm" : "text-dim"}`}
    >
      {label}
    </button>
  );

  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-2 text-[11.5px] text-dim">
        <SchemaIcon />
        <span>
          Read-only · from the server's <code className="font-mono">inputSchema</code>
        </span>
        {hasRows && (
          <div className="ml-auto flex gap-0.5 rounded-md bg-raised p-0.5">
            {tabButton("typed", "Typed")}
            {tabButton("json", "JSON")}
          </div>
        )}
      </div>
      <div className="flex items-center gap-2">
        <span aria-hidden="true" className="text-dim">
          ⌕
        </span>
        <Input
          placeholder="Find in schema…"
          value={query}
          onChange={(event) => setQuery(event.target.value)}
          className="h-7 border-hairline bg-field px-2 font-mono text-[12px] md:text-[12px]"
        />
        {needle !== "" && (
          <span className="shrink-0 font-mono text-[11px] text-dim">{count === 1 ? "1 match" : `${count} matches`}</span>
        )}
      </div>
      {shownTab === "typed" ? (
        <TypedRows rows={rows} query={needle} />
      ) : (
        <pre data-testid="schema-json" className="select-text overflow-auto whitespace-pre-wrap break-all font-mono text-[12px]">
          <Highlighted text={json} query={needle} />
        </pre>
      )}
    </div>
  );
}
