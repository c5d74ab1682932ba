// The right-hand pane: the selected item's view inside the frame, or the empty pane.
import type { ReactNode } from "react";
import type { CatalogItem, ItemKind } from "../bridge/types";
import { FlagPanel } from "../flags/FlagPanel";
import { ProxyInspector } from "../proxy/ProxyInspector";
import { kindItems } from "../lib/catalogKinds";
import { findFlag } from "../store/flagRecords";
import { useAppStore } from "../store/appStore";
import { lookup } from "../store/selectors";
import { Breadcrumbs } from "./Breadcrumbs";
import { PromptView } from "./PromptView";
import { ResourceView } from "./ResourceView";
import { TemplateView } from "./TemplateView";
import { ToolView } from "./ToolView";

const VIEWS: Record<ItemKind, (props: { item: CatalogItem }) => ReactNode> = {
  tools: ToolView,
  resources: ResourceView,
  templates: TemplateView,
  prompts: PromptView,
};

interface Shown {
  serverId: string;
  kind: ItemKind;
  item: CatalogItem;
}

/**
 * The identity of a shown item. The view and the flag panel are siblings keyed by it, each under its
 * own prefix: siblings sharing a key are never unmounted when the item changes, so they would pile up.
 */
function shownKey(part: "view" | "flag", serverId: string, kind: ItemKind, name: string): string {
  return `${part}\u0000${serverId}\u0000${kind}\u0000${name}`;
}

export function InspectorFrame({ shown, children }: { shown: Shown; children: ReactNode }) {
  const fitWidth = useAppStore((s) => s.uiPrefs.fitWidth);
  const { serverId, kind, item } = shown;
  const flag = useAppStore((s) => findFlag(s.flags, serverId, kind, item.name));
  return (
    <div data-testid="inspector" className="flex h-full min-h-0 min-w-0 flex-1 flex-col">
      <Breadcrumbs />
      <div className="min-h-0 flex-1 overflow-y-auto p-5">
        <div
          data-testid="inspector-content"
          className={`reading-surface flex flex-col gap-4 ${fitWidth ? "mx-auto max-w-[720px]" : ""}`}
        >
          {children}
          {flag && (
            <FlagPanel key={shownKey("flag", serverId, kind, item.name)} serverId={serverId} kind={kind} name={item.name} item={item} initialNote={flag.note} />
          )}
        </div>
      </div>
    </div>
  );
}

function EmptyPane({ withCrumbs }: { withCrumbs: boolean }) {
  return (
    <div data-testid="inspector" className="flex h-full min-h-0 min-w-0 flex-1 flex-col">
      {withCrumbs && <Breadcrumbs />}
      <div className="m-auto flex flex-col items-center gap-3 text-dim">
        <span aria-hidden="true" className="size-11 rounded-[10px] border-2 border-dashed border-border" />
        <p className="text-[13px]">Select an item to inspect it</p>
      </div>
    </div>
  );
}

/** Where the proxy inspector goes while the proxy view is open; drawn by the proxy console's screens. */
export function ProxyInspectorSlot() {
  return (
    <div data-testid="proxy-inspector-slot" className="flex h-full min-w-0 flex-1">
      <ProxyInspector />
    </div>
  );
}

export function Inspector() {
  const proxyOpen = useAppStore((s) => s.proxyOpen);
  const serverId = useAppStore((s) => s.selectedServerId);
  const selected = useAppStore((s) => s.selectedItem);
  const item = useAppStore((s) =>
    s.selectedItem
      ? kindItems(lookup(s.catalogs, s.selectedServerId), s.selectedItem.kind).find(
          (entry) => entry.name === s.selectedItem!.name,
        )
      : undefined,
  );
  if (proxyOpen) return <ProxyInspectorSlot />;
  if (!serverId || !selected || !item) return <EmptyPane withCrumbs={serverId !== null} />;
  const View = VIEWS[selected.kind];
  return (
    <InspectorFrame shown={{ serverId, kind: selected.kind, item }}>
      <View key={shownKey("view", serverId, selected.kind, item.name)} item={item} />
    </InspectorFrame>
  );
}
