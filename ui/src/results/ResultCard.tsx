// The card that shows one run's answer: its blocks, a find box, the raw JSON switch and copying.
import { useEffect, useMemo, useRef, useState } from "react";
import { BlockView } from "./BlockView";
import { copyText, countIn, detectedLabel, searchableTexts, type ChosenViews } from "./cardModel";
import { indentedJson, normalizeResult } from "./normalizeResult";
import { TextPane } from "./panes";

/** How long the copy button reads "Copied". */
export const COPIED_MS = 1500;

export function ResultCard({ result }: { result: unknown }) {
  const [copied, setCopied] = useState(false);
  const [raw, setRaw] = useState(false);
  const [findText, setFindText] = useState("");
  const [chosen, setChosen] = useState<ChosenViews>({});
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  // Worked out once per answer and view, not on every keystroke in the find box.
  const { blocks, isError } = useMemo(() => normalizeResult(result), [result]);
  const rawText = useMemo(() => (raw ? indentedJson(result) : ""), [raw, result]);
  const texts = useMemo(() => (raw ? [rawText] : blocks.flatMap((block, i) => searchableTexts(block, chosen[i]))), [raw, rawText, blocks, chosen]);
  const query = findText.trim();
  const count = useMemo(() => countIn(texts, query), [texts, query]);

  const copy = () => {
    void navigator.clipboard?.writeText(copyText(result, blocks)).catch(() => undefined);
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <section
      data-testid="result-card"
      className={`rounded-[11px] border bg-surface ${isError ? "border-danger-tint" : "border-hairline"}`}
    >
      <header className="flex flex-wrap items-center gap-2 border-b border-hairline px-3 py-2 font-mono text-[12px]">
        <span className="font-semibold">{isError ? "Result · error" : "Result"}</span>
        <span className={`inline-flex items-center gap-1 rounded-full px-2 ${isError ? "text-danger" : "text-ok"}`}>
          <span className={`h-1.5 w-1.5 rounded-full ${isError ? "bg-danger" : "bg-ok"}`} />
          {isError ? "✗ error" : "✓ ok"}
        </span>
        <span className="text-dim">{blocks.length === 1 ? "1 block" : `${blocks.length} blocks`}</span>
        <span className="ml-auto rounded bg-raised px-2 text-body">{`✦ Detected: ${detectedLabel(blocks)}`}</span>
        <button type="button" onClick={copy} className="rounded border border-hairline px-2">
          {copied ? "Copied" : "Copy"}
        </button>
        <button
          type="button"
          aria-label="Raw response"
          aria-pressed={raw}
          onClick={() => setRaw(!raw)}
          className={`rounded border px-2 ${raw ? "border-accent bg-accent-tint text-accent" : "border-hairline"}`}
        >
          Raw
        </button>
      </header>
      <div className="flex items-center gap-2 border-b border-hairline px-3 py-1.5 font-mono text-[12px]">
        <span aria-hidden="true">⌕</span>
        <input
          type="text"
          value={findText}
          placeholder="Find in result…"
          onChange={(event) => setFindText(event.target.value)}
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          className="min-w-0 flex-1 bg-transparent outline-none placeholder:text-dim"
        />
        {query !== "" && <span className="text-dim">{count === 1 ? "1 match" : `${count} matches`}</span>}
      </div>
      {query !== "" && count === 0 && (
        <div className="px-3 py-1.5 text-[12px] text-dim">
          {"No matches for "}
          <span className="font-mono">{query}</span>
          {" in this view"}
        </div>
      )}
      <div data-testid="result-body" className="px-3 py-2">
        {raw ? (
          <TextPane text={rawText} query={query} />
        ) : (
          blocks.map((block, i) => (
            <div key={i} className={i > 0 ? "mt-3 border-t border-hairline pt-3" : undefined}>
              <BlockView
                block={block}
                chosen={chosen[i]}
                onChoose={(view) => setChosen((views) => ({ ...views, [i]: view }))}
                query={query}
              />
            </div>
          ))
        )}
      </div>
    </section>
  );
}
