// The request and response texts in the chosen layout, coloured or with the find matches marked.
import type { ReactNode } from "react";
import { highlightMatches } from "../results/find";
import { highlightJsonTokens, TOKEN_CLASS } from "./flowText";
import { useCopiedMark } from "./useCopiedMark";
import { CopyGlyph } from "./CopyGlyph";

export type PaneLayout = "split" | "stack" | "req" | "res";

export const LAYOUTS: { layout: PaneLayout; title: string; glyph: ReactNode }[] = [
  { layout: "split", title: "Side by side", glyph: <Bars a={1} b={1} /> },
  { layout: "stack", title: "Request above response", glyph: <Bars a={1} b={1} flat /> },
  { layout: "req", title: "Request only", glyph: <Bars a={1} b={0.3} /> },
  { layout: "res", title: "Response only", glyph: <Bars a={0.3} b={1} /> },
];

function Bars({ a, b, flat = false }: { a: number; b: number; flat?: boolean }) {
  const bar = flat ? "h-[4px] w-[12px]" : "h-[12px] w-[5px]";
  return (
    <span aria-hidden="true" className={`flex gap-[2px] ${flat ? "flex-col" : ""}`}>
      <span className={`${bar} rounded-[1px] bg-current`} style={{ opacity: a }} />
      <span className={`${bar} rounded-[1px] bg-current`} style={{ opacity: b }} />
    </span>
  );
}

function ShownText({ text, query }: { text: string; query: string }) {
  if (query !== "") {
    return (
      <>
        {highlightMatches(text, query).map((piece, index) =>
          piece.match ? (
            <mark key={index} className="rounded-sm bg-warn-tint text-ink">
              {piece.text}
            </mark>
          ) : (
            <span key={index}>{piece.text}</span>
          ),
        )}
      </>
    );
  }
  return (
    <>
      {highlightJsonTokens(text).map((token, index) => (
        <span key={index} className={TOKEN_CLASS[token.kind]}>
          {token.text}
        </span>
      ))}
    </>
  );
}

function Pane({ pane, text, query }: { pane: "req" | "res"; text: string; query: string }) {
  const [copied, markCopied] = useCopiedMark<true>();
  const copy = () => {
    navigator.clipboard.writeText(text).then(() => markCopied(true), () => undefined);
  };
  const heading = pane === "req" ? "REQUEST" : "RESPONSE";
  return (
    <div data-testid={pane === "req" ? "rr-request" : "rr-response"} className="flex min-w-0 flex-1 flex-col rounded-md border border-hairline">
      <div className="flex items-center justify-between border-b border-hairline px-2 py-1">
        <span className="text-[10.5px] font-semibold tracking-wide text-dim">{heading}</span>
        <button
          type="button"
          data-testid={`rr-copy-${pane}`}
          title={pane === "req" ? "Copy request" : "Copy response"}
          aria-label={pane === "req" ? "Copy request" : "Copy response"}
          onClick={copy}
          className="rounded px-1 text-[12px] text-dim hover:bg-raised"
        >
          <CopyGlyph copied={copied} />
        </button>
      </div>
      <pre className="max-h-[420px] overflow-auto p-2 font-mono text-[11.5px] whitespace-pre-wrap break-all">
        <ShownText text={text} query={query} />
      </pre>
    </div>
  );
}

export function FlowPanes({ layout, request, response, query }: { layout: PaneLayout; request: string; response: string; query: string }) {
  return (
    <div className={`flex gap-2 ${layout === "stack" ? "flex-col" : ""}`}>
      {layout !== "res" && <Pane pane="req" text={request} query={query} />}
      {layout !== "req" && <Pane pane="res" text={response} query={query} />}
    </div>
  );
}
