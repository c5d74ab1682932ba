// Saving a captured call's arguments as a named input of that tool or prompt.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { errorText } from "../bridge/shell";
import type { SavedInput } from "../bridge/types";
import { textFieldAttributes } from "../components/controls";
import { savedInputSummary } from "../lib/savedInputSummary";
import { useDismiss } from "../components/useDismiss";
import { useAppStore } from "../store/appStore";
import { formatClockTime } from "./flowModel";
import type { InspectorTarget } from "./inspectorTarget";

interface Props {
  target: InspectorTarget;
  serverName: string;
  tsMs: number;
}

const SAVED_MARK_MS = 1500;

export function SaveToInputsPopover({ target, serverName, tsMs }: Props) {
  const [open, setOpen] = useState(false);
  const [inputs, setInputs] = useState<SavedInput[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [renameText, setRenameText] = useState("");
  const savingNow = useRef(false);
  const root = useRef<HTMLDivElement>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const defaultName = `From flow · ${formatClockTime(tsMs)}`;

  const reload = useCallback(async () => {
    try {
      setInputs(await useAppStore.getState().listItemInputs(target.serverId, target.kind, target.name));
    } catch (failure) {
      setError(errorText(failure));
    }
  }, [target.serverId, target.kind, target.name]);

  useEffect(() => {
    if (open) void reload();
  }, [open, reload]);
  useEffect(() => () => {
    if (savedTimer.current) clearTimeout(savedTimer.current);
  }, []);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(root, open, close);

  const run = async (action: () => Promise<unknown>) => {
    try {
      await action();
      await reload();
    } catch (failure) {
      setError(errorText(failure));
    }
  };
  const save = async () => {
    if (savingNow.current) return;
    savingNow.current = true;
    setSaving(true);
    setError(null);
    try {
      const chosen = name.trim() || defaultName;
      await useAppStore
        .getState()
        .saveItemInput(target.serverId, target.kind, target.name, chosen, target.argsJson ?? "{}");
      setName("");
      setSaved(true);
      if (savedTimer.current) clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(false), SAVED_MARK_MS);
      await reload();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  };
  const finishRename = (id: string) => {
    const text = renameText.trim();
    setRenaming(null);
    if (text !== "") void run(() => useAppStore.getState().renameItemInput(id, text));
  };
  const onRenameKey = (event: KeyboardEvent, id: string) => {
    if (event.key === "Enter") finishRename(id);
    if (event.key !== "Escape") return;
    // Escape leaves the rename only; the popover stays open.
    event.stopPropagation();
    setRenaming(null);
  };

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        data-testid="save-to-inputs"
        title={`Save this request under ${target.name} · ${serverName}`}
        onClick={() => setOpen((was) => !was)}
        className="rounded-md px-2 py-1 text-[12px] text-body hover:bg-raised"
      >
        {saved ? "Saved ✓" : "Save to inputs ▾"}
      </button>
      {open && (
        <div data-testid="save-popover" className="absolute top-full right-0 z-30 mt-1 flex w-[300px] flex-col gap-2 rounded-[9px] border border-hairline bg-surface p-3 shadow-lg">
          <div className="text-[12px] font-semibold text-ink">
            Save to inputs <span className="font-mono font-normal text-dim">{target.name} · {serverName}</span>
          </div>
          {inputs.length === 0 && <p className="text-[11.5px] text-dim">No saved inputs yet for this tool.</p>}
          {inputs.map((input) =>
            renaming === input.id ? (
              <div key={input.id} className="flex gap-1">
                <input
                  {...textFieldAttributes}
                  aria-label="Rename saved input"
                  autoFocus
                  value={renameText}
                  onChange={(event) => setRenameText(event.target.value)}
                  onKeyDown={(event) => onRenameKey(event, input.id)}
                  className="min-w-0 flex-1 rounded border border-hairline bg-field px-1.5 text-[12px]"
                />
                <button type="button" onClick={() => finishRename(input.id)} className="rounded px-2 text-[12px] text-accent">
                  Save
                </button>
              </div>
            ) : (
              <div key={input.id} className="flex items-center gap-1 text-[12px]">
                <span className="min-w-0 flex-1 truncate text-ink">{input.name}</span>
                <span className="truncate font-mono text-[10.5px] text-dim">{savedInputSummary(input.argsJson)}</span>
                <button
                  type="button"
                  title={`Rename ${input.name}`}
                  aria-label={`Rename ${input.name}`}
                  onClick={() => {
                    setRenaming(input.id);
                    setRenameText(input.name);
                  }}
                  className="rounded px-1 text-dim hover:bg-raised"
                >
                  ✎
                </button>
                <button
                  type="button"
                  title={`Delete ${input.name}`}
                  aria-label={`Delete ${input.name}`}
                  onClick={() => void run(() => useAppStore.getState().deleteItemInput(input.id))}
                  className="rounded px-1 text-dim hover:bg-raised"
                >
                  ×
                </button>
              </div>
            ),
          )}
          <div className="flex gap-1">
            <input
              {...textFieldAttributes}
              aria-label="Saved input name"
              value={name}
              placeholder={defaultName}
              onChange={(event) => setName(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") void save();
              }}
              className="min-w-0 flex-1 rounded border border-hairline bg-field px-1.5 py-0.5 text-[12px]"
            />
            <button type="button" disabled={saving} onClick={() => void save()} className="rounded px-2 text-[12px] text-accent disabled:opacity-50">
              Save
            </button>
          </div>
          {error && <p className="text-[11.5px] text-danger">{error}</p>}
        </div>
      )}
    </div>
  );
}
