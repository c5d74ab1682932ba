// The catalog browser of the selected server: its state and health, errors and warnings, the
// exposed-context bar, kind tabs, the filter and the item list.
import { useEffect, useState } from "react";
import type { ServerConfig } from "../bridge/types";
import { formatAgo } from "../lib/format";
import { useAppStore } from "../store/appStore";
import { lookup, serverStatus } from "../store/selectors";
import { filterItems, KIND_LABELS, KIND_ORDER, kindCount, kindItems, STATUS_CHIP_CLASSES } from "../lib/catalogKinds";
import { CollapsedExplorer } from "./CollapsedExplorer";
import { ContextExposedBar } from "./ContextExposedBar";
import { ItemList } from "./ItemList";
import { ProxyPanelSlot, ServerEditorSlot } from "./slots";

/** How often the health line's elapsed time is redrawn. */
export const HEALTH_REDRAW_MS = 30_000;

const HEADER_BUTTON = "size-6 shrink-0 rounded-md text-[13px] text-dim hover:bg-raised hover:text-ink disabled:opacity-40";
const CHIP = "rounded px-1.5 py-px font-mono text-[10.5px]";

function useRedrawTick(): void {
  const [, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((tick) => tick + 1), HEALTH_REDRAW_MS);
    return () => clearInterval(timer);
  }, []);
}

function ServerExplorer({ server }: { server: ServerConfig }) {
  const id = server.id;
  const status = useAppStore((s) => serverStatus(s, id));
  const error = useAppStore((s) => lookup(s.serverErrors, id));
  const catalog = useAppStore((s) => lookup(s.catalogs, id));
  const label = useAppStore((s) => lookup(s.transportLabels, id));
  const health = useAppStore((s) => lookup(s.health, id));
  const kind = useAppStore((s) => s.selectedKind);
  const filter = useAppStore((s) => s.filter);
  const { connect, disconnect, setUiPrefs, setKind } = useAppStore.getState();
  const [editing, setEditing] = useState(false);
  const items = kindItems(catalog, kind);
  const shown = filterItems(items, filter);
  const live = status === "connected" || status === "degraded";
  const failing = status === "error" || status === "degraded";

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-center gap-1 px-3 pt-3">
        <h2 className="min-w-0 flex-1 truncate font-mono text-[13.5px] font-semibold text-ink">{server.name}</h2>
        <button type="button" className={HEADER_BUTTON} title="Refresh / reconnect" aria-label="Refresh" disabled={status === "connecting"} onClick={() => void connect(id)}>
          ↻
        </button>
        <button type="button" className={HEADER_BUTTON} title="Edit server settings" aria-label="Edit server" onClick={() => setEditing(true)}>
          ✎
        </button>
        <button type="button" className={HEADER_BUTTON} title="Disconnect" aria-label="Disconnect" disabled={status !== "connected"} onClick={() => void disconnect(id).catch(() => undefined)}>
          ×
        </button>
        <button type="button" className={HEADER_BUTTON} title="Collapse explorer" aria-label="Collapse explorer" onClick={() => setUiPrefs({ explorerCollapsed: true })}>
          ‹
        </button>
      </div>
      <div className="flex items-center gap-1.5 px-3 pt-1.5">
        <span data-testid="transport-chip" className={`${CHIP} bg-raised text-body`}>
          {status === "connected" && label ? label : server.transport}
        </span>
        <span data-testid="status-chip" className={`${CHIP} ${STATUS_CHIP_CLASSES[status]}`}>
          {status}
        </span>
      </div>
      {live && health && (
        <p data-testid="health-line" className="px-3 pt-1.5 text-[11px] text-dim">
          latency <span className="font-mono">{health.latencyMs}ms</span> · synced {formatAgo(Date.now() - health.lastSyncedMs)}
        </p>
      )}
      {failing && error && (
        <p data-testid="server-error" className="px-3 pt-1.5 text-[11.5px] wrap-anywhere text-danger select-text">
          {error}
        </p>
      )}
      {catalog?.warnings && catalog.warnings.length > 0 && (
        <div data-testid="catalog-warnings" className="px-3 pt-1.5 text-[11.5px] wrap-anywhere text-warn">
          {catalog.warnings.map((warning, index) => (
            <p key={index}>
              {warning.kind} unavailable: {warning.message}
            </p>
          ))}
        </div>
      )}
      {catalog && <ContextExposedBar catalog={catalog} />}
      <div role="group" aria-label="Kinds" className="mt-1 flex border-b border-hairline">
        {KIND_ORDER.map((each) => {
          const active = each === kind;
          return (
            <button
              key={each}
              type="button"
              aria-pressed={active}
              onClick={() => setKind(each)}
              className={`flex min-w-0 flex-1 items-center justify-center gap-0.5 border-b-2 px-0.5 py-1.5 text-[11px] ${
                active ? "border-accent text-ink" : "border-transparent text-dim hover:text-ink"
              }`}
            >
              {KIND_LABELS[each]}
              <span className={`rounded px-1 font-mono text-[10px] ${active ? "bg-accent text-surface" : "bg-raised"}`}>
                {kindCount(catalog, each)}
              </span>
            </button>
          );
        })}
      </div>
      <ItemList serverId={id} kind={kind} items={items} shown={shown} connected={status === "connected"} />
      <ServerEditorSlot open={editing} onOpenChange={setEditing} server={server} />
    </div>
  );
}

export function Explorer() {
  const proxyOpen = useAppStore((s) => s.proxyOpen);
  const collapsed = useAppStore((s) => s.uiPrefs.explorerCollapsed);
  const server = useAppStore((s) => s.servers.find((each) => each.id === s.selectedServerId));
  useRedrawTick();
  if (proxyOpen) return <ProxyPanelSlot />;
  if (collapsed) return <CollapsedExplorer />;
  return (
    <div data-testid="explorer" className="flex h-full w-[300px] shrink-0 flex-col border-r border-hairline bg-surface">
      {server ? (
        <ServerExplorer key={server.id} server={server} />
      ) : (
        <p className="m-auto text-[12.5px] text-dim">Add a server to begin</p>
      )}
    </div>
  );
}
