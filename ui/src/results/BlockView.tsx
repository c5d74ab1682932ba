// One displayable block of a result: a text with its views, media, a resource link or a blob.
import { useState, type ReactNode } from "react";
import { detectContentType, parseTable, type ContentType } from "./contentType";
import { effectiveView, isShortPlainText } from "./cardModel";
import { RestrictedMarkdown, resultMarkdownComponents } from "./markdown";
import type { ResultBlock } from "./normalizeResult";
import { TablePane, TextPane } from "./panes";
import { VIEW_LABELS, convertView, prettyJson, viewOptions, type ResultView } from "./views";

export function LabeledBlock({ label, children }: { label?: string; children: ReactNode }) {
  return (
    <div>
      {label !== undefined && (
        <div className="mb-1 font-mono text-[10px] uppercase tracking-wide text-dim">{label}</div>
      )}
      {children}
    </div>
  );
}

function ContentView({ text, type, view, query }: { text: string; type: ContentType; view: ResultView; query: string }) {
  const converted = convertView(text, type, view);
  if (converted !== undefined && view !== "markdown") return <TextPane text={converted} query={query} />;
  if (view === "json") return <TextPane text={prettyJson(text)} query={query} />;
  if (view === "table") {
    const table = parseTable(text, type);
    return table ? <TablePane table={table} query={query} /> : <TextPane text={text} query={query} />;
  }
  if (view === "markdown") {
    return (
      <div className="md-body select-text">
        <RestrictedMarkdown text={converted ?? text} components={resultMarkdownComponents} />
      </div>
    );
  }
  if (view === "html") {
    return <iframe sandbox="" srcDoc={text} title="HTML preview" className="h-[420px] w-full bg-white" />;
  }
  return <TextPane text={text} query={query} />;
}

interface TextBlockProps {
  block: Extract<ResultBlock, { kind: "text" }>;
  chosen: ResultView | undefined;
  onChoose: (view: ResultView) => void;
  query: string;
}

export function TextBlockView({ block, chosen, onChoose, query }: TextBlockProps) {
  const type = detectContentType(block.text);
  if (isShortPlainText(block.text, type)) {
    return (
      <LabeledBlock label={block.label}>
        <TextPane text={block.text} query={query} />
      </LabeledBlock>
    );
  }
  const selected = chosen ?? "auto";
  return (
    <div>
      <div className="mb-2 flex flex-wrap items-center gap-1 font-mono text-[11px]" data-testid="view-bar">
        <span className="text-dim">View as</span>
        {viewOptions(type, block.text).map((view) => (
          <span key={view} className="inline-flex items-center gap-1">
            <button
              type="button"
              aria-pressed={view === selected}
              onClick={() => onChoose(view)}
              className={
                view === selected
                  ? "rounded bg-accent-tint px-1.5 py-0.5 text-accent"
                  : "rounded px-1.5 py-0.5 text-body hover:bg-raised"
              }
            >
              {view === "auto" ? `✦ ${VIEW_LABELS.auto}` : VIEW_LABELS[view]}
            </button>
            {view === "auto" && selected === "auto" && <span className="text-faint">{`→ ${type}`}</span>}
          </span>
        ))}
        <span className="ml-auto truncate text-dim">{block.label ?? block.uri ?? ""}</span>
      </div>
      <ContentView text={block.text} type={type} view={effectiveView(type, chosen)} query={query} />
    </div>
  );
}

export function MediaBlockView({ label, dataUrl, children }: { label?: string; dataUrl: string; children: ReactNode }) {
  const [raw, setRaw] = useState(false);
  return (
    <div>
      <div className="mb-2 flex items-center gap-1 font-mono text-[11px]">
        {(["Rendered", "Raw"] as const).map((mode) => (
          <button
            key={mode}
            type="button"
            aria-pressed={(mode === "Raw") === raw}
            onClick={() => setRaw(mode === "Raw")}
            className={(mode === "Raw") === raw ? "rounded bg-accent-tint px-1.5 text-accent" : "rounded px-1.5 text-body"}
          >
            {mode}
          </button>
        ))}
        <span className="ml-auto truncate text-dim">{label ?? ""}</span>
      </div>
      {raw ? <TextPane text={dataUrl} /> : children}
    </div>
  );
}

interface BlockViewProps {
  block: ResultBlock;
  chosen: ResultView | undefined;
  onChoose: (view: ResultView) => void;
  query: string;
}

export function BlockView({ block, chosen, onChoose, query }: BlockViewProps) {
  switch (block.kind) {
    case "text":
      return <TextBlockView block={block} chosen={chosen} onChoose={onChoose} query={query} />;
    case "image": {
      const url = `data:${block.mimeType};base64,${block.dataB64}`;
      return (
        <MediaBlockView label={block.label} dataUrl={url}>
          <img src={url} alt={block.label ?? "image result"} className="max-h-[320px]" />
        </MediaBlockView>
      );
    }
    case "audio": {
      const url = `data:${block.mimeType};base64,${block.dataB64}`;
      return (
        <MediaBlockView label={block.label} dataUrl={url}>
          <audio controls src={url} />
        </MediaBlockView>
      );
    }
    case "resourceLink":
      return (
        <LabeledBlock label={block.label}>
          <div className="break-all select-text font-mono text-accent">{block.uri}</div>
          {block.name !== undefined && <div className="text-dim">{block.name}</div>}
        </LabeledBlock>
      );
    case "blob":
      return (
        <LabeledBlock label={block.label}>
          <div className="font-mono text-[12px]">
            {`${block.bytes} bytes`}
            {block.mimeType !== undefined && ` · ${block.mimeType}`}
            {block.uri !== undefined && ` · ${block.uri}`}
          </div>
        </LabeledBlock>
      );
  }
}
