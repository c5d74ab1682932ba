// The explorer's filter row and the list of the selected kind's items, with arrow-key moves.
import { useRef, type KeyboardEvent } from "react";
import type { CatalogItem, ItemKind } from "../bridge/types";
import { Input } from "../components/controls";
import { useAppStore } from "../store/appStore";
import { flagNoteExcerpt } from "../lib/catalogKinds";
import { findFlag } from "../store/flagRecords";

interface ItemListProps {
  serverId: string;
  kind: ItemKind;
  items: CatalogItem[];
  shown: CatalogItem[];
  connected: boolean;
}

export function ItemList({ serverId, kind, items, shown, connected }: ItemListProps) {
  const filter = useAppStore((s) => s.filter);
  const setFilter = useAppStore((s) => s.setFilter);
  const selectedItem = useAppStore((s) => s.selectedItem);
  const flags = useAppStore((s) => s.flags);
  const buttons = useRef(new Map<string, HTMLButtonElement>());

  const choose = (name: string) => {
    useAppStore.getState().selectItem(kind, name);
    const button = buttons.current.get(name);
    button?.focus();
    button?.scrollIntoView?.({ block: "nearest" });
  };

  const onListKey = (event: KeyboardEvent) => {
    if ((event.key !== "ArrowDown" && event.key !== "ArrowUp") || shown.length === 0) return;
    event.preventDefault();
    event.stopPropagation();
    const at = selectedItem?.kind === kind ? shown.findIndex((item) => item.name === selectedItem.name) : -1;
    const down = event.key === "ArrowDown";
    let next: number;
    if (at < 0) next = down ? 0 : shown.length - 1;
    else next = down ? Math.min(at + 1, shown.length - 1) : Math.max(at - 1, 0);
    choose(shown[next].name);
  };

  const onFilterKey = (event: KeyboardEvent) => {
    if (event.key !== "ArrowDown" || shown.length === 0) return;
    event.preventDefault();
    choose(shown[0].name);
  };

  return (
    <>
      <div className="flex items-center gap-2 px-3 py-2">
        <Input
          aria-label="Filter"
          placeholder={`Filter ${kind}…`}
          value={filter}
          onChange={(event) => setFilter(event.target.value)}
          onKeyDown={onFilterKey}
          className="h-7 bg-field text-[12.5px]"
        />
        <span className="shrink-0 font-mono text-[11px] text-dim">{shown.length} items</span>
      </div>
      <div role="list" className="min-h-0 flex-1 overflow-y-auto pb-2" onKeyDown={onListKey}>
        {shown.map((item) => {
          const selected = selectedItem?.kind === kind && selectedItem.name === item.name;
          const flag = findFlag(flags, serverId, kind, item.name);
          return (
            <div role="listitem" key={item.name}>
              <button
                type="button"
                ref={(element) => {
                  if (element) buttons.current.set(item.name, element);
                  else buttons.current.delete(item.name);
                }}
                data-testid={`item-${item.name}`}
                aria-current={selected ? "true" : undefined}
                onClick={() => choose(item.name)}
                className={`flex w-full items-start gap-2 border-l-2 px-3 py-1.5 text-left hover:bg-raised ${
                  selected ? "border-accent bg-accent-tint/60" : "border-transparent"
                }`}
              >
                <span className="min-w-0 flex-1">
                  <span className="block truncate font-mono text-[12.5px] text-ink">{item.name}</span>
                  {item.description && <span className="block truncate text-[11.5px] text-dim">{item.description}</span>}
                  {flag && (
                    <span className="block truncate text-[11px] text-warn">Flagged · {flagNoteExcerpt(flag.note)}</span>
                  )}
                </span>
                <span className="shrink-0 rounded bg-raised px-1.5 font-mono text-[10.5px] text-dim">~{item.tokens}</span>
              </button>
            </div>
          );
        })}
        {items.length > 0 && shown.length === 0 && <p className="px-3 py-2 text-[12px] text-dim">No {kind} match</p>}
        {connected && items.length === 0 && <p className="px-3 py-2 text-[12px] text-dim">No {kind} reported</p>}
      </div>
    </>
  );
}
