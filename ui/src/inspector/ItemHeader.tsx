// The heading of every item view: name, kind badge, description, token chip and the flag toggle.
import type { CatalogItem, ItemKind } from "../bridge/types";
import { descriptionMarkdownComponents, RestrictedMarkdown } from "../results/markdown";
import { findFlag } from "../store/flagRecords";
import { useAppStore } from "../store/appStore";

const KIND_BADGES: Record<ItemKind, string> = { tools: "Tool", resources: "Resource", templates: "Template", prompts: "Prompt" };

export function FlagToggle({ serverId, kind, name }: { serverId: string; kind: ItemKind; name: string }) {
  const flagged = useAppStore((s) => findFlag(s.flags, serverId, kind, name) !== undefined);
  const toggle = () => {
    const { setFlag, clearFlag } = useAppStore.getState();
    void (flagged ? clearFlag(serverId, kind, name) : setFlag(serverId, kind, name, ""));
  };
  return (
    <button
      type="button"
      aria-pressed={flagged}
      onClick={toggle}
      className={`flex items-center gap-1.5 rounded-md border px-2 py-0.5 text-[11.5px] ${
        flagged ? "border-warn/40 bg-warn-tint text-warn" : "border-hairline text-body hover:bg-raised"
      }`}
    >
      <span aria-hidden="true" className={`size-2 rounded-[2px] ${flagged ? "bg-warn" : "border border-faint"}`} />
      {flagged ? "Flagged" : "Flag"}
    </button>
  );
}

export function ItemHeader({ kind, item }: { kind: ItemKind; item: CatalogItem }) {
  const serverId = useAppStore((s) => s.selectedServerId);
  return (
    <header className="flex items-start gap-4">
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <h1 className="font-mono text-[20px] font-semibold break-all text-ink select-text">{item.name}</h1>
          <span className="rounded bg-accent-tint px-1.5 py-px text-[10.5px] font-medium text-accent">{KIND_BADGES[kind]}</span>
        </div>
        {item.description && (
          <div className="mt-1 max-w-[620px] text-[13px] text-body select-text">
            <RestrictedMarkdown text={item.description} components={descriptionMarkdownComponents} />
          </div>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-2">
        <span className="rounded bg-raised px-1.5 font-mono text-[11px] text-dim">~{item.tokens} tok</span>
        {serverId && <FlagToggle serverId={serverId} kind={kind} name={item.name} />}
      </div>
    </header>
  );
}
