// The "Flagged for changes" box under a flagged item: what travels into the brief, and the note.
import { useEffect, useRef, useState } from "react";
import type { CatalogItem, ItemKind } from "../bridge/types";
import { textFieldAttributes } from "../components/controls";
import { useAppStore } from "../store/appStore";
import { FLAG_WRITE_DELAY_MS } from "../store/flagActions";
import { capSnapshot, findFlag, resultSnapshotText, type IncludeField } from "../store/flagRecords";
import { flagIncludeAvailability, flagInputSource } from "./flagModel";

const FIELDS: { field: IncludeField; label: string; unavailable: string }[] = [
  { field: "description", label: "Description", unavailable: "No description on this item to include" },
  { field: "schema", label: "Schema", unavailable: "This item has no schema to include" },
  { field: "input", label: "Input", unavailable: "Enter arguments first to include them" },
  { field: "response", label: "Response", unavailable: "Run it first to capture a response" },
];

interface FlagPanelProps {
  serverId: string;
  kind: ItemKind;
  name: string;
  item: CatalogItem;
  initialNote: string;
}

/** Keeps the flag's snapshots equal to the live input and result while their includes are on. */
function useLiveSnapshots({ serverId, kind, name, item }: FlagPanelProps) {
  const flag = useAppStore((s) => findFlag(s.flags, serverId, kind, name));
  const currentInput = useAppStore((s) => s.currentInput);
  const result = useAppStore((s) => s.result);
  const refresh = useAppStore((s) => s.refreshFlagSnapshots);
  const inputOn = flag?.includes.input ?? false;
  const responseOn = flag?.includes.response ?? false;
  const wantedInput = flagInputSource(kind, item, currentInput);
  const wantedResponse = result !== null ? resultSnapshotText(result) : null;

  useEffect(() => {
    if (!inputOn) return;
    const stored = findFlag(useAppStore.getState().flags, serverId, kind, name)?.inputSnapshot ?? undefined;
    const wanted = wantedInput === null ? undefined : capSnapshot(wantedInput);
    if (wanted !== stored) refresh(serverId, kind, name, { input: wantedInput });
  }, [inputOn, wantedInput, serverId, kind, name, refresh]);

  useEffect(() => {
    if (!responseOn) return;
    const stored = findFlag(useAppStore.getState().flags, serverId, kind, name)?.responseSnapshot ?? undefined;
    if ((wantedResponse ?? undefined) !== stored) refresh(serverId, kind, name, { response: wantedResponse });
  }, [responseOn, wantedResponse, serverId, kind, name, refresh]);
}

/** The note box's text, written 500 ms after the last keystroke and flushed when the panel closes. */
function useNoteWriter({ serverId, kind, name, initialNote }: FlagPanelProps) {
  const setFlag = useAppStore((s) => s.setFlag);
  const [note, setNote] = useState(initialNote);
  const pending = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(
    () => () => {
      clearTimeout(timer.current);
      const text = pending.current;
      pending.current = null;
      if (text !== null && findFlag(useAppStore.getState().flags, serverId, kind, name)) {
        void setFlag(serverId, kind, name, text);
      }
    },
    [serverId, kind, name, setFlag],
  );

  const type = (text: string) => {
    setNote(text);
    pending.current = text;
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      pending.current = null;
      void setFlag(serverId, kind, name, text);
    }, FLAG_WRITE_DELAY_MS);
  };
  const drop = () => {
    clearTimeout(timer.current);
    pending.current = null;
  };
  return { note, type, drop };
}

export function FlagPanel(props: FlagPanelProps) {
  const { serverId, kind, name, item } = props;
  const flag = useAppStore((s) => findFlag(s.flags, serverId, kind, name));
  const currentInput = useAppStore((s) => s.currentInput);
  const hasResult = useAppStore((s) => s.result !== null);
  const toggleInclude = useAppStore((s) => s.toggleInclude);
  const clearFlag = useAppStore((s) => s.clearFlag);
  useLiveSnapshots(props);
  const { note, type, drop } = useNoteWriter(props);
  const available = flagIncludeAvailability(kind, item, currentInput, hasResult);

  return (
    <section data-testid="flag-note" className="mt-4 rounded-[11px] border border-warn bg-warn-tint p-3">
      <header className="flex items-center gap-2 text-[12px]">
        <span className="size-2 bg-warn" aria-hidden="true" />
        <span className="font-semibold text-ink">Flagged for changes</span>
        <span className="text-dim">— included in export brief</span>
        <button
          type="button"
          aria-label="Remove flag"
          title="Remove flag"
          className="ml-auto rounded px-1.5 text-body hover:bg-raised"
          onClick={() => {
            drop();
            void clearFlag(serverId, kind, name);
          }}
        >
          ×
        </button>
      </header>
      <div data-testid="flag-include-row" className="mt-2 flex flex-wrap items-center gap-1.5 font-mono text-[11px]">
        <span className="text-dim">Include</span>
        {FIELDS.map(({ field, label, unavailable }) => {
          const on = flag?.includes[field] ?? false;
          const canUse = available[field];
          const look = !canUse
            ? "border-dashed border-hairline opacity-50"
            : on
              ? "border-warn bg-warn text-ink-deep"
              : "border-hairline";
          return (
            <button
              key={field}
              type="button"
              data-testid={`flag-include-${field}`}
              aria-pressed={canUse && on}
              disabled={!canUse}
              title={
                !canUse
                  ? unavailable
                  : on
                    ? "Included in the export brief — click to remove"
                    : "Click to include in the export brief"
              }
              className={`rounded border px-2 py-0.5 ${look}`}
              onClick={() => void toggleInclude(field)}
            >
              {canUse && on ? `✓ ${label}` : label}
            </button>
          );
        })}
      </div>
      <textarea
        aria-label="Flag note"
        rows={2}
        value={note}
        placeholder="What needs to change? This becomes the task for the coding agent…"
        onChange={(event) => type(event.target.value)}
        {...textFieldAttributes}
        className="mt-2 w-full resize-y rounded border border-hairline bg-field px-2 py-1 text-[12.5px] placeholder:text-dim"
      />
    </section>
  );
}
