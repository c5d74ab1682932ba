// A tool: arguments from the schema form or the JSON editor, then one call at a time.
import { useMemo, useState } from "react";
import type { CatalogItem } from "../bridge/types";
import { Button, Textarea } from "../components/controls";
import {
  argumentsToForm,
  compileSchemaForm,
  formToArguments,
  initialFormState,
  isValidJson,
  MAX_GENERATED_ELEMENTS,
  mergeArguments,
  skeletonState,
  stripOptionalPlaceholders,
  type FormArguments,
  type JsonValue,
  type SchemaForm,
} from "../forms";
import { isObject, parseJson, writeIndented } from "../forms/json";
import {
  MapErrorContext,
  SchemaFormView,
  SchemaIcon,
  SchemaViewer,
  setValueAt,
  TouchedContext,
  useMapErrors,
  useTouchedState,
  type ValuePath,
} from "../forms/widgets";
import { CardBoundary } from "../components/ErrorBoundary";
import { useAppStore } from "../store/appStore";
import { DropUpMenu } from "./DropUpMenu";
import { ItemHeader } from "./ItemHeader";
import { INVALID_FOR_SAVE, jsonStatus, type StatusTone } from "./jsonStatus";
import { ActiveRunProgress, ResultArea, Spinner } from "./runPieces";
import { SavedInputsPopover, type ComposedInput } from "./SavedInputsPopover";
import { usePendingArgs, useReportedInput, useRunning } from "./viewHooks";

type InputMode = "form" | "json";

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

function formRoot(form: SchemaForm) {
  return form.kind === "form" ? form.root : null;
}

export function ToolView({ item }: { item: CatalogItem }) {
  const schema = item.inputSchema;
  const form = useMemo(() => compileSchemaForm(schema), [schema]);
  const root = formRoot(form);
  const isObjectSchema = isObject(schema) && schema.type === "object";
  const running = useRunning();
  const runSelected = useAppStore((s) => s.runSelected);
  const cancelRun = useAppStore((s) => s.cancelRun);

  const [chosenMode, setMode] = useState<InputMode>(() => (root ? "form" : "json"));
  const [schemaShown, setSchemaShown] = useState(false);
  const [start] = useState(() => (root ? initialFormState(root) : { values: {}, capped: false }));
  const [values, setValues] = useState<JsonValue>(start.values);
  const [skeletonCapped, setSkeletonCapped] = useState(false);
  const [jsonText, setJsonText] = useState("{}");
  const [edited, setEdited] = useState(false);
  const [autoFilled, setAutoFilled] = useState(false);
  const { touched, clearTouched } = useTouchedState();
  const { mapErrors, reportMapError } = useMapErrors();

  // A refreshed schema that no longer compiles leaves only the JSON editor.
  const mode: InputMode = root ? chosenMode : "json";
  const args: FormArguments | null = root ? formToArguments(root, values) : null;
  const messages = args ? [...args.errors, ...Object.values(mapErrors)] : [];
  const status = jsonStatus(jsonText);
  const formBlocked = mode === "form" && messages.length > 0;
  const runDisabled = running || formBlocked || (mode === "json" && !status.runnable);

  useReportedInput(mode === "form" && args ? args.json : jsonText);

  const recall = (text: string) => {
    setJsonText(text);
    setAutoFilled(false);
    clearTouched();
    const read = root ? argumentsToForm(root, text) : undefined;
    if (read) {
      setValues(read);
      setMode("form");
    } else {
      setMode("json");
    }
    setSchemaShown(false);
  };
  usePendingArgs("tools", item.name, recall);

  const fillSkeleton = (mode: "all" | "required") => {
    const skeleton = skeletonState(schema, mode);
    setJsonText(skeleton.text);
    setAutoFilled(true);
    setSkeletonCapped(skeleton.capped);
  };

  const showJson = () => {
    if (jsonText === "{}") {
      if (!edited && isObjectSchema) fillSkeleton("all");
      else if (args) setJsonText(args.json);
    }
    setMode("json");
  };

  const changeForm = (path: ValuePath, value: JsonValue) => {
    setEdited(true);
    setValues((current) => setValueAt(current, path, value));
  };

  const mergeFromForm = () => {
    if (!args) return;
    const base = parseJson(jsonText);
    const overlay = parseJson(args.json);
    if (!base.ok || !overlay.ok) setJsonText(args.json);
    else setJsonText(writeIndented(mergeArguments(base.value, overlay.value)));
  };

  const run = () => {
    void runSelected(mode === "form" && args ? args.json : stripOptionalPlaceholders(jsonText));
  };

  const compose = (): ComposedInput => {
    if (mode === "form" && args) return messages.length > 0 ? { error: messages[0] } : { json: args.json };
    return !isValidJson(jsonText) ? { error: INVALID_FOR_SAVE } : { json: stripOptionalPlaceholders(jsonText) };
  };

  let body;
  if (schemaShown) {
    body = <SchemaViewer schema={schema} root={root} />;
  } else if (mode === "form" && root) {
    body = (
      <TouchedContext.Provider value={touched}>
        {start.capped && <CappedNotice />}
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
          onChange={(event) => {
            setJsonText(event.target.value);
            setAutoFilled(false);
          }}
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
                { label: "Replace", testId: "from-form-replace", run: () => setJsonText(args.json) },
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
