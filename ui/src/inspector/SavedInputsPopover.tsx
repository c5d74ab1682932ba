// The "Saved inputs" button of the tool and prompt views, with its popover of named argument sets.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { errorText } from "../bridge/shell";
import { textFieldAttributes } from "../components/controls";
import { useAppStore } from "../store/appStore";
import { savedInputSummary } from "../lib/savedInputSummary";

export type ComposedInput = { json: string } | { error: string };

interface SavedInputsPopoverProps {
  /** The host view's current input as an arguments text, or the reason it cannot be saved. */
  compose: () => ComposedInput;
  /** Puts a saved arguments text into the host view. */
  recall: (argsJson: string) => void;
}

export function SavedInputsPopover({ compose, recall }: SavedInputsPopoverProps) {
  const savedInputs = useAppStore((s) => s.savedInputs);
  const saveInput = useAppStore((s) => s.saveInput);
  const renameInput = useAppStore((s) => s.renameInput);
  const deleteInput = useAppStore((s) => s.deleteInput);
  const [open, setOpen] = useState(false);
  const [newName, setNewName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [renameText, setRenameText] = useState("");
  const savingNow = useRef(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape" && !(event.target instanceof HTMLElement && event.target.dataset.renameField)) {
        setOpen(false);
      }
    };
    document.addEventListener("mousedown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const save = async () => {
    const name = newName.trim();
    if (name === "" || savingNow.current) return;
    const composed = compose();
    if ("error" in composed) {
      setError(composed.error);
      return;
    }
    setError(null);
    savingNow.current = true;
    setSaving(true);
    try {
      await saveInput(name, composed.json);
      setNewName("");
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  };

  const commitRename = (id: string) => {
    const name = renameText.trim();
    setRenamingId(null);
    if (name === "") return;
    renameInput(id, name).catch((failure) => setError(errorText(failure)));
  };

  const onRenameKey = (event: KeyboardEvent<HTMLInputElement>, id: string) => {
    if (event.key === "Enter") commitRename(id);
    if (event.key === "Escape") setRenamingId(null);
  };

  return (
    <div ref={root} className="relative inline-block">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="inline-flex h-8 items-center gap-1.5 rounded-md border border-hairline px-2.5 text-[12px] text-body hover:bg-raised"
      >
        <span className="size-2.5 rounded-[2px] border border-current" aria-hidden="true" />
        Saved inputs
        {savedInputs.length > 0 && (
          <span data-testid="saved-inputs-count" className="rounded bg-accent-tint px-1 font-mono text-[10px] text-accent">
            {savedInputs.length}
          </span>
        )}
      </button>
      {open && (
        <div
          data-testid="saved-inputs-popover"
          className="absolute top-full left-0 z-40 mt-1 w-[336px] overflow-hidden rounded-[11px] border border-hairline bg-surface shadow-2xl"
        >
          <div className="px-3 pt-2.5 pb-1.5 text-[10px] font-semibold tracking-wide text-dim uppercase">Saved inputs</div>
          <ul className="max-h-[230px] overflow-y-auto">
            {savedInputs.length === 0 && (
              <li className="px-3 py-2 text-[12px] text-dim">No saved inputs yet. Fill the form, name it, and save.</li>
            )}
            {savedInputs.map((saved) => (
              <li key={saved.id} className="flex items-center gap-1 px-2 py-1">
                {renamingId === saved.id ? (
                  <>
                    <input
                      autoFocus
                      data-rename-field="true"
                      aria-label="Rename saved input"
                      value={renameText}
                      onChange={(event) => setRenameText(event.target.value)}
                      onKeyDown={(event) => onRenameKey(event, saved.id)}
                      {...textFieldAttributes}
                      className="min-w-0 flex-1 rounded border border-accent px-1.5 py-0.5 text-[12.5px] ring-2 ring-accent/20 outline-none"
                    />
                    <button type="button" onClick={() => commitRename(saved.id)} className="rounded px-2 text-[12px]">
                      Save
                    </button>
                  </>
                ) : (
                  <>
                    <button
                      type="button"
                      className="min-w-0 flex-1 rounded px-1.5 py-1 text-left hover:bg-raised"
                      onClick={() => {
                        recall(saved.argsJson);
                        setOpen(false);
                      }}
                    >
                      <div className="truncate text-[12.5px] font-medium">{saved.name}</div>
                      <div className="truncate font-mono text-[10.5px] text-faint">{savedInputSummary(saved.argsJson)}</div>
                    </button>
                    <button
                      type="button"
                      title={`Rename ${saved.name}`}
                      className="size-6 rounded text-body hover:bg-raised"
                      onClick={() => {
                        setRenamingId(saved.id);
                        setRenameText(saved.name);
                      }}
                    >
                      ✎
                    </button>
                    <button
                      type="button"
                      title={`Delete ${saved.name}`}
                      className="size-6 rounded text-danger hover:bg-danger-tint"
                      onClick={() => {
                        deleteInput(saved.id).catch((failure) => setError(errorText(failure)));
                      }}
                    >
                      ×
                    </button>
                  </>
                )}
              </li>
            ))}
          </ul>
          <div className="border-t border-hairline bg-field p-2">
            {error !== null && (
              <div className="mb-1.5 text-[11px] wrap-anywhere text-danger select-text" role="alert">
                {error}
              </div>
            )}
            <div className="flex gap-1.5">
              <input
                value={newName}
                placeholder="Name this input…"
                onChange={(event) => setNewName(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === "Enter") void save();
                }}
                {...textFieldAttributes}
                className="min-w-0 flex-1 rounded border border-hairline bg-surface px-2 py-1 text-[12px]"
              />
              <button
                type="button"
                disabled={newName.trim() === "" || saving}
                onClick={() => void save()}
                className="rounded bg-ink px-2.5 text-[12px] text-surface disabled:opacity-50"
              >
                Save current
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
