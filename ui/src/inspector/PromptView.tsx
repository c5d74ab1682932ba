// A prompt: its declared arguments, a JSON arguments text, and one get.
import { useState } from "react";
import type { CatalogItem, PromptArgument } from "../bridge/types";
import { Button, Label, Textarea } from "../components/controls";
import { isValidJson } from "../forms";
import { useAppStore } from "../store/appStore";
import { ItemHeader } from "./ItemHeader";
import { INVALID_FOR_SAVE } from "./jsonStatus";
import { ResultArea } from "./runPieces";
import { SavedInputsPopover, type ComposedInput } from "./SavedInputsPopover";
import { usePendingArgs, useReportedInput, useRunning } from "./viewHooks";

const CARD = "rounded-[11px] border border-hairline bg-surface px-3.5 py-3";

/** Entries the server declared in a shape the view can list; others are left out. */
function declaredArguments(item: CatalogItem): PromptArgument[] {
  const list: unknown = item.arguments;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (entry): entry is PromptArgument =>
      typeof entry === "object" && entry !== null && typeof (entry as PromptArgument).name === "string",
  );
}

export function PromptView({ item }: { item: CatalogItem }) {
  const [text, setText] = useState("{}");
  const running = useRunning();
  const runSelected = useAppStore((s) => s.runSelected);
  const declared = declaredArguments(item);
  useReportedInput(text);
  usePendingArgs("prompts", item.name, setText);
  const compose = (): ComposedInput => (isValidJson(text) ? { json: text } : { error: INVALID_FOR_SAVE });

  return (
    <div className="flex flex-col gap-4">
      <ItemHeader kind="prompts" item={item} />
      {declared.length > 0 && (
        <section className={CARD}>
          <h2 className="mb-2 text-[12px] font-semibold text-ink">Arguments</h2>
          <ul className="flex flex-col gap-1.5">
            {declared.map((argument) => (
              <li key={argument.name} className="text-[12px]">
                <span className="font-mono text-ink">{argument.name}</span>
                {argument.required === true && (
                  <span className="ml-1.5 rounded bg-warn-tint px-1 text-[10px] text-warn">required</span>
                )}
                {typeof argument.description === "string" && (
                  <span className="ml-2 text-dim">{argument.description}</span>
                )}
              </li>
            ))}
          </ul>
        </section>
      )}
      <section className={CARD}>
        <h2 className="mb-2 text-[12px] font-semibold text-ink">Input</h2>
        <Label htmlFor="args-json" className="mb-1 text-[11.5px] text-body">
          Arguments (JSON)
        </Label>
        <Textarea
          id="args-json"
          rows={9}
          spellCheck={false}
          value={text}
          onChange={(event) => setText(event.target.value)}
          className="field-sizing-fixed bg-field font-mono text-[12px]"
        />
      </section>
      <div className="flex items-center gap-2">
        <Button size="sm" disabled={running} onClick={() => void runSelected(text)}>
          {running ? "Running…" : "Get prompt"}
        </Button>
        <SavedInputsPopover compose={compose} recall={setText} />
      </div>
      <ResultArea />
    </div>
  );
}
