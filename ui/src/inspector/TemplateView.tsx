// A resource template: one field per variable, the expanded URI, and one read of it.
import { useMemo, useState } from "react";
import type { CatalogItem } from "../bridge/types";
import { Button, Input, Label } from "../components/controls";
import { useAppStore } from "../store/appStore";
import { ItemHeader } from "./ItemHeader";
import { ResultArea, UriCard } from "./runPieces";
import { expandUriTemplate, templateVariables, type TemplateValues } from "./uriTemplate";
import { useReportedInput, useRunning } from "./viewHooks";

const CARD = "rounded-[11px] border border-hairline bg-surface px-3.5 py-3";
const CARD_TITLE = "mb-2 text-[12px] font-semibold text-ink";

export function TemplateView({ item }: { item: CatalogItem }) {
  const template = item.uriTemplate ?? "";
  const variables = useMemo(() => templateVariables(template), [template]);
  // Only edited fields have a value: an emptied field expands differently from an untouched one.
  const [values, setValues] = useState<TemplateValues>({});
  const running = useRunning();
  const runSelected = useAppStore((s) => s.runSelected);
  const expanded = expandUriTemplate(template, values);
  useReportedInput(expanded);

  return (
    <div className="flex flex-col gap-4">
      <ItemHeader kind="templates" item={item} />
      <UriCard label="URI template" text={template} mimeType={item.mimeType} />
      <section className={CARD}>
        <h2 className={CARD_TITLE}>Parameters</h2>
        {variables.length === 0 ? (
          <p className="text-[12px] text-dim">Static URI — this template has no variables to fill in.</p>
        ) : (
          <div className="flex flex-col gap-2">
            {variables.map((name) => (
              <div key={name} className="flex items-center gap-3">
                <Label htmlFor={`tpl-${name}`} className="w-40 shrink-0 font-mono text-[12px]">
                  {name}
                </Label>
                <Input
                  id={`tpl-${name}`}
                  value={Object.hasOwn(values, name) ? values[name] : ""}
                  onChange={(event) => {
                    const text = event.target.value;
                    setValues((current) => ({ ...current, [name]: text }));
                  }}
                  className="bg-field font-mono text-[12.5px]"
                />
              </div>
            ))}
          </div>
        )}
      </section>
      <section className={CARD}>
        <h2 className={CARD_TITLE}>Expanded URI</h2>
        <div data-testid="expanded-uri" className="font-mono text-[12.5px] break-all text-accent select-text">
          {expanded}
        </div>
      </section>
      <div>
        <Button size="sm" disabled={running || expanded.trim() === ""} onClick={() => void runSelected(expanded)}>
          {running ? "Reading…" : "Read resource"}
        </Button>
      </div>
      <ResultArea />
    </div>
  );
}
