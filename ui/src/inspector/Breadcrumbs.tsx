// The inspector's top line: server / kind / item crumbs, each opening a menu, and the width toggle.
import { useCallback, useRef, useState } from "react";
import type { ItemKind } from "../bridge/types";
import { CrumbMenu, FitFullToggle, MENU_ENTRY, ServerMenu } from "../components/crumbs";
import { useDismiss } from "../components/useDismiss";
import { KIND_LABELS, KIND_ORDER, kindCount, kindItems } from "../lib/catalogKinds";
import { useAppStore } from "../store/appStore";
import { lookup } from "../store/selectors";

type Crumb = "server" | "kind" | "item";

export function Breadcrumbs() {
  const serverId = useAppStore((s) => s.selectedServerId);
  const serverName = useAppStore((s) => s.servers.find((server) => server.id === s.selectedServerId)?.name);
  const catalog = useAppStore((s) => lookup(s.catalogs, s.selectedServerId));
  const kind = useAppStore((s) => s.selectedKind);
  const item = useAppStore((s) => s.selectedItem);
  const [open, setOpen] = useState<Crumb | null>(null);
  const root = useRef<HTMLElement>(null);
  const close = useCallback(() => setOpen(null), []);
  useDismiss(root, open !== null, close);
  const toggle = (crumb: Crumb) => () => setOpen((was) => (was === crumb ? null : crumb));
  const chooseKind = (each: ItemKind) => {
    useAppStore.getState().setKind(each);
    close();
  };
  const chooseItem = (name: string) => {
    useAppStore.getState().selectItem(kind, name);
    close();
  };
  const items = kindItems(catalog, kind);
  const slash = <span className="text-faint">/</span>;
  return (
    <nav ref={root} data-testid="breadcrumbs" aria-label="Breadcrumbs" className="flex items-center gap-1 border-b border-hairline px-4 py-1.5">
      <CrumbMenu label={serverName ?? "—"} testId="crumb-server" open={open === "server"} onToggle={toggle("server")}>
        <ServerMenu current={serverId} onDone={close} />
      </CrumbMenu>
      {slash}
      <CrumbMenu label={KIND_LABELS[kind]} testId="crumb-kind" open={open === "kind"} onToggle={toggle("kind")} keepWhole>
        {KIND_ORDER.map((each) => (
          <button key={each} type="button" role="menuitem" className={MENU_ENTRY} onClick={() => chooseKind(each)}>
            <span className="flex-1">{KIND_LABELS[each]}</span>
            <span className="font-mono text-[10.5px] text-dim">{kindCount(catalog, each)}</span>
          </button>
        ))}
      </CrumbMenu>
      {slash}
      <CrumbMenu label={item?.name ?? "—"} testId="crumb-item" open={open === "item"} onToggle={toggle("item")}>
        <div className="px-3 py-0.5 text-[10.5px] font-semibold tracking-wide text-dim uppercase">{KIND_LABELS[kind]}</div>
        <div className="max-h-[300px] overflow-y-auto">
          {items.length === 0 && <p className="px-3 py-1.5 text-[12px] text-dim">No {kind}</p>}
          {items.map((entry) => (
            <button key={entry.name} type="button" role="menuitem" title={entry.name} className={`${MENU_ENTRY} font-mono`} onClick={() => chooseItem(entry.name)}>
              <span className="min-w-0 truncate">{entry.name}</span>
            </button>
          ))}
        </div>
      </CrumbMenu>
      <span className="flex-1" />
      <FitFullToggle />
    </nav>
  );
}
