// The pieces both breadcrumb bars are made of (the inspector's and the proxy console's): a crumb
// that opens a menu, the menu of the proxy and every server, and the width toggle.
import type { ReactNode } from "react";
import { useAppStore } from "../store/appStore";
import { lookup, serverStatus } from "../store/selectors";
import { StatusDot } from "./StatusDot";

export const MENU_ENTRY = "flex w-full items-center gap-2 px-3 py-1.5 text-left text-[12px] text-ink hover:bg-raised";
/** The mark of the current entry of a crumb menu. */
export const MENU_CHECK = <span className="ml-1 text-accent">✓</span>;

interface CrumbMenuProps {
  label: string;
  testId: string;
  open: boolean;
  onToggle: () => void;
  /** A short fixed word (a kind, "Proxy") that keeps its width while the name crumbs beside it are cut. */
  keepWhole?: boolean;
  children: ReactNode;
}

export function CrumbMenu({ label, testId, open, onToggle, keepWhole = false, children }: CrumbMenuProps) {
  return (
    <div className={`relative ${keepWhole ? "shrink-0" : "min-w-0"}`}>
      <button
        type="button"
        data-testid={testId}
        aria-haspopup="menu"
        aria-expanded={open}
        title={keepWhole ? undefined : label}
        onClick={onToggle}
        className="flex max-w-full items-center gap-1 rounded-md px-1.5 py-0.5 font-mono text-[12px] text-body hover:bg-raised"
      >
        <span className="max-w-[220px] min-w-0 truncate">{label}</span>
        <span aria-hidden="true">▾</span>
      </button>
      {open && (
        // Capped so that a menu opened near the window's right edge stays inside it; long names are cut.
        <div
          role="menu"
          className="absolute top-full left-0 z-30 mt-1 max-w-[280px] min-w-[210px] rounded-[9px] border border-hairline bg-surface py-1 shadow-lg"
        >
          {children}
        </div>
      )}
    </div>
  );
}

/** The proxy entry and every configured server; `current` is a server id or "proxy". */
export function ServerMenu({ current, onDone }: { current: string | null; onDone: () => void }) {
  const servers = useAppStore((s) => s.servers);
  const statuses = useAppStore((s) => s.statuses);
  const labels = useAppStore((s) => s.transportLabels);
  const proxyRunning = useAppStore((s) => s.proxyStatus?.running ?? false);
  const chooseProxy = () => {
    if (current !== "proxy") void useAppStore.getState().openProxy();
    onDone();
  };
  const chooseServer = (id: string) => {
    const state = useAppStore.getState();
    if (id !== current) state.selectServer(id);
    if (serverStatus(state, id) !== "connected") void state.connect(id);
    onDone();
  };
  return (
    <>
      <button type="button" role="menuitem" data-testid="crumb-proxy" className={MENU_ENTRY} onClick={chooseProxy}>
        <span
          aria-hidden="true"
          className="size-2 rounded-full"
          style={{ background: proxyRunning ? "var(--color-ok)" : "var(--color-dim)" }}
        />
        <span className="flex-1">Proxy</span>
        {current === "proxy" && MENU_CHECK}
      </button>
      <div className="my-1 h-px bg-hairline" />
      <div className="px-3 py-0.5 text-[10.5px] font-semibold tracking-wide text-dim uppercase">Servers</div>
      {servers.length === 0 && <p className="px-3 py-1.5 text-[12px] text-dim">No servers configured</p>}
      {servers.map((server) => (
        <button
          key={server.id}
          type="button"
          role="menuitem"
          data-testid={`crumb-server-${server.id}`}
          className={MENU_ENTRY}
          title={server.name}
          onClick={() => chooseServer(server.id)}
        >
          <StatusDot status={serverStatus({ statuses }, server.id)} />
          <span className="min-w-0 flex-1 truncate font-mono">{server.name}</span>
          <span className="shrink-0 font-mono text-[10.5px] text-dim">{lookup(labels, server.id) ?? server.transport}</span>
          {current === server.id && MENU_CHECK}
        </button>
      ))}
    </>
  );
}

export function FitFullToggle() {
  const fitWidth = useAppStore((s) => s.uiPrefs.fitWidth);
  const setUiPrefs = useAppStore((s) => s.setUiPrefs);
  const segment = (active: boolean) =>
    `rounded-[5px] px-2 py-0.5 text-[11px] ${active ? "bg-surface text-ink shadow-sm" : "text-dim"}`;
  return (
    <div role="group" aria-label="Content width" className="flex shrink-0 rounded-md bg-accent-tint p-0.5">
      <button type="button" aria-pressed={fitWidth} className={segment(fitWidth)} onClick={() => setUiPrefs({ fitWidth: true })}>
        Fit
      </button>
      <button type="button" aria-pressed={!fitWidth} className={segment(!fitWidth)} onClick={() => setUiPrefs({ fitWidth: false })}>
        Full
      </button>
    </div>
  );
}
