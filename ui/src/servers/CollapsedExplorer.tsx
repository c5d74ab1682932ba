// The explorer folded to a narrow column: kind letters and two-letter item buttons.
import { leadingLetters } from "../lib/format";
import { useAppStore } from "../store/appStore";
import { lookup } from "../store/selectors";
import { KIND_LABELS, KIND_LETTERS, KIND_ORDER, kindCount, kindItems } from "../lib/catalogKinds";
import { findFlag } from "../store/flagRecords";

export function CollapsedExplorer() {
  const serverId = useAppStore((s) => s.selectedServerId);
  const catalog = useAppStore((s) => lookup(s.catalogs, s.selectedServerId));
  const selectedKind = useAppStore((s) => s.selectedKind);
  const selectedItem = useAppStore((s) => s.selectedItem);
  const flags = useAppStore((s) => s.flags);
  const { setUiPrefs, setKind, selectItem } = useAppStore.getState();
  return (
    <div data-testid="explorer" className="flex h-full w-[46px] shrink-0 flex-col items-center gap-1.5 border-r border-hairline bg-surface py-2">
      <button
        type="button"
        title="Expand explorer"
        aria-label="Expand explorer"
        onClick={() => setUiPrefs({ explorerCollapsed: false })}
        className="text-[13px] text-dim hover:text-ink"
      >
        ›
      </button>
      {serverId && (
        <>
          <div className="h-px w-2/3 bg-hairline" />
          {KIND_ORDER.map((kind) => (
            <button
              key={kind}
              type="button"
              title={`${KIND_LABELS[kind]} (${kindCount(catalog, kind)})`}
              aria-pressed={kind === selectedKind}
              onClick={() => setKind(kind)}
              className={`size-7 rounded-md text-[11px] font-semibold ${
                kind === selectedKind ? "bg-accent text-surface" : "text-dim hover:bg-raised"
              }`}
            >
              {KIND_LETTERS[kind]}
            </button>
          ))}
          <div className="h-px w-2/3 bg-hairline" />
          <div className="flex min-h-0 flex-1 flex-col items-center gap-1 self-stretch overflow-y-auto">
            {kindItems(catalog, selectedKind).map((item) => {
              const selected = selectedItem?.kind === selectedKind && selectedItem.name === item.name;
              return (
                <button
                  key={item.name}
                  type="button"
                  title={item.name}
                  aria-current={selected ? "true" : undefined}
                  onClick={() => selectItem(selectedKind, item.name)}
                  className={`relative size-7 shrink-0 rounded-md font-mono text-[10px] ${
                    selected ? "bg-accent-tint text-accent ring-1 ring-accent" : "text-body hover:bg-raised"
                  }`}
                >
                  {leadingLetters(item.name)}
                  {findFlag(flags, serverId, selectedKind, item.name) && (
                    <span
                      data-testid={`mini-flag-${item.name}`}
                      aria-hidden="true"
                      className="absolute -top-0.5 -right-0.5 size-1.5 rounded-full bg-warn"
                    />
                  )}
                </button>
              );
            })}
          </div>
        </>
      )}
    </div>
  );
}
