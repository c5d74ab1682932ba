// A tool: arguments from the schema form or the JSON editor, then one call at a time. What the view
// knows and does is useToolInput; this draws it.
import type { CatalogItem } from "../bridge/types";
import { CardBoundary } from "../components/ErrorBoundary";
import { Button, Textarea } from "../components/controls";
import { MAX_GENERATED_ELEMENTS } from "../forms";
import { MapErrorContext, SchemaFormView, SchemaIcon, SchemaViewer, TouchedContext } from "../forms/widgets";
import { DropUpMenu } from "./DropUpMenu";
import { ItemHeader } from "./ItemHeader";
import type { StatusTone } from "./jsonStatus";
import { ActiveRunProgress, ResultArea, Spinner } from "./runPieces";
import { SavedInputsPopover } from "./SavedInputsPopover";
import { useToolInput } from "./useToolInput";

const TONE_COLOURS: Record<StatusTone, string> = {
  ok: "var(--color-ok)",
  warn: "var(--color-warn)",
  danger: "var(--color-danger)",
};

const SEGMENT = "rounded-[5px] px-2 py-0.5 text-[11px]";
const segment = (active: boolean) => `${SEGMENT} ${active ? "bg-surface text-ink shadow-sm" : "text-dim"}`;

/** Said where the element budget left out list items that the schema asks for. */
export const CAPPED_NOTICE = `Only ${MAX_GENERATED_ELEMENTS} list items are filled in — the schema asks for more.`;

function CappedNotice() {
  return (
    <p data-testid="capped-notice" className="mb-2 text-[11.5px] text-warn">
      {CAPPED_NOTICE}
    </p>
  );
}

export function ToolView({ item }: { item: CatalogItem }) {
  const {
    schema,
    form,
    root,
    isObjectSchema,
    running,
    mode,
    setMode,
    schemaShown,
    setSchemaShown,
    startCapped,
    values,
    args,
    touched,
    reportMapError,
    jsonText,
    status,
    autoFilled,
    skeletonCapped,
    formBlocked,
    runDisabled,
    recall,
    fillSkeleton,
    showJson,
    changeForm,
    editJson,
    replaceFromForm,
    mergeFromForm,
    run,
    cancelRun,
    compose,
  } = useToolInput(item);

  let body;
  if (schemaShown) {
    body = <SchemaViewer schema={schema} root={root} />;
  } else if (mode === "form" && root) {
    body = (
      <TouchedContext.Provider value={touched}>
        {startCapped && <CappedNotice />}
        <MapErrorContext.Provider value={reportMapError}>
          {root.map((node) => (
            <SchemaFormView
              key={node.name}
              node={node}
              values={values}
              path={[node.name]}
              messages={args?.errors ?? []}
              onChange={changeForm}
            />
          ))}
        </MapErrorContext.Provider>
      </TouchedContext.Provider>
    );
  } else {
    body = (
      <div className="flex flex-col gap-2">
        {autoFilled && <p className="text-[11.5px] text-warn">Auto-filled from this tool's schema — edit before running.</p>}
        {autoFilled && skeletonCapped && <CappedNotice />}
        <Textarea
          aria-label="Arguments (JSON)"
          rows={9}
          spellCheck={false}
          value={jsonText}
          onChange={(event) => editJson(event.target.value)}
          className="field-sizing-fixed bg-field font-mono text-[12px]"
        />
        <div className="flex items-center gap-2">
          <span aria-hidden="true" className="size-2 rounded-full" style={{ background: TONE_COLOURS[status.tone] }} />
          <span data-testid="json-status" className="flex-1 text-[11.5px] text-body">
            {status.text}
          </span>
          {isObjectSchema && (
            <DropUpMenu
              label="Skeleton"
              testId="json-skeleton-btn"
              entries={[
                { label: "All fields", testId: "json-skeleton-all", run: () => fillSkeleton("all") },
                { label: "Required only", testId: "json-skeleton-required", run: () => fillSkeleton("required") },
              ]}
            />
          )}
          {args && (
            <DropUpMenu
              label="From form"
              testId="from-form-btn"
              entries={[
                { label: "Replace", testId: "from-form-replace", run: replaceFromForm },
                { label: "Merge", testId: "from-form-merge", run: mergeFromForm },
              ]}
            />
          )}
        </div>
        {form.kind === "unsupported" && (
          <p className="text-[11.5px] text-dim">Form view unavailable — {form.reason}</p>
        )}
      </div>
    );
  }

  return (
    <div className="flex flex-col gap-4">
      <ItemHeader kind="tools" item={item} />
      <section className="rounded-[11px] border border-hairline bg-surface">
        <div className="flex items-center gap-2 border-b border-hairline px-3.5 py-2">
          <span className="flex-1 text-[12px] font-semibold text-ink">Input</span>
          <div role="group" aria-label="Input mode" className="flex rounded-md bg-raised p-0.5">
            {root && (
              <button type="button" aria-pressed={mode === "form"} className={segment(mode === "form")} onClick={() => setMode("form")}>
                Form
              </button>
            )}
            <button type="button" aria-pressed={mode === "json"} className={segment(mode === "json")} onClick={showJson}>
              JSON
            </button>
          </div>
          <span aria-hidden="true" className="h-4 w-px bg-hairline" />
          <button
            type="button"
            aria-pressed={schemaShown}
            onClick={() => setSchemaShown((shown) => !shown)}
            className={`flex items-center gap-1 rounded-md px-2 py-0.5 text-[11px] ${schemaShown ? "bg-raised text-ink" : "text-dim"}`}
          >
            <SchemaIcon /> Schema
          </button>
        </div>
        <div className="px-3.5 py-3">
          <CardBoundary resetKey={`${mode}:${schemaShown}`}>{body}</CardBoundary>
        </div>
      </section>
      <div className="flex items-center gap-2">
        <Button size="sm" disabled={runDisabled} onClick={run}>
          {running ? (
            <>
              <Spinner /> Running…
            </>
          ) : (
            "▶ Run tool"
          )}
        </Button>
        {running && (
          <Button size="sm" variant="secondary" onClick={() => void cancelRun()}>
            Cancel
          </Button>
        )}
        <SavedInputsPopover compose={compose} recall={recall} />
        {formBlocked && !running && <span className="text-[11.5px] text-faint">Complete required fields</span>}
      </div>
      <ActiveRunProgress />
      <ResultArea />
    </div>
  );
}
