// What the tool view knows and does: the input as form values or a JSON text, the mode between them,
// skeletons, recalling saved or pending arguments, and what a run or a save sends.
import { useMemo, useState } from "react";
import type { CatalogItem } from "../bridge/types";
import {
  argumentsToForm,
  compileSchemaForm,
  formToArguments,
  initialFormState,
  isValidJson,
  mergeArguments,
  skeletonState,
  stripOptionalPlaceholders,
  type FormArguments,
  type JsonValue,
  type SchemaForm,
} from "../forms";
import { isObject, parseJson, writeIndented } from "../forms/json";
import { setValueAt, useMapErrors, useTouchedState, type ValuePath } from "../forms/widgets";
import { useAppStore } from "../store/appStore";
import { INVALID_FOR_SAVE, jsonStatus } from "./jsonStatus";
import type { ComposedInput } from "./SavedInputsPopover";
import { usePendingArgs, useReportedInput, useRunning } from "./viewHooks";

export type InputMode = "form" | "json";

function formRoot(form: SchemaForm) {
  return form.kind === "form" ? form.root : null;
}

export function useToolInput(item: CatalogItem) {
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

  /** The JSON text typed by hand. */
  const editJson = (text: string) => {
    setJsonText(text);
    setAutoFilled(false);
  };

  const replaceFromForm = () => {
    if (args) setJsonText(args.json);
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

  return {
    schema,
    form,
    root,
    isObjectSchema,
    running,
    mode,
    setMode,
    schemaShown,
    setSchemaShown,
    startCapped: start.capped,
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
  };
}
