// The narrow strip at the window's left: one tile per server, the proxy button and the add button.
import { useState } from "react";
import type { ServerConfig } from "../bridge/types";
import { leadingLetters } from "../lib/format";
import { useAppStore } from "../store/appStore";
import { lookup, serverStatus } from "../store/selectors";
import { ProxyRailButton } from "./ProxyRailButton";
import { ServerEditorSlot } from "./slots";
import { StatusDot } from "../components/StatusDot";

function ServerTile({ server, collapsed }: { server: ServerConfig; collapsed: boolean }) {
  const status = useAppStore((s) => serverStatus(s, server.id));
  const error = useAppStore((s) => lookup(s.serverErrors, server.id));
  const selected = useAppStore((s) => s.selectedServerId === server.id && !s.proxyOpen);
  const showsError = (status === "error" || status === "degraded") && error;
  const click = () => {
    const { selectedServerId, proxyOpen, selectServer, closeProxy, connect } = useAppStore.getState();
    if (selectedServerId !== server.id) selectServer(server.id);
    else if (proxyOpen) closeProxy();
    if (serverStatus(useAppStore.getState(), server.id) !== "connected") void connect(server.id);
  };
  return (
    <button
      type="button"
      data-testid={`rail-server-${server.id}`}
      aria-label={server.name}
      aria-current={selected ? "true" : undefined}
      title={showsError ? `${server.name} — ${error}` : server.name}
      disabled={status === "connecting"}
      onClick={click}
      className={`relative flex shrink-0 items-center justify-center rounded-[10px] font-mono font-semibold disabled:opacity-60 ${
        collapsed ? "size-7 text-[10px]" : "size-10 text-[12.5px]"
      } ${selected ? "bg-deep-fill text-on-deep-fill ring-2 ring-accent" : "bg-surface text-body border border-hairline"}`}
    >
      {leadingLetters(server.name)}
      <StatusDot status={status} className="absolute -right-0.5 -bottom-0.5 ring-2 ring-rail" />
    </button>
  );
}

export function ServerRail() {
  const servers = useAppStore((s) => s.servers);
  const collapsed = useAppStore((s) => s.uiPrefs.railCollapsed);
  const setUiPrefs = useAppStore((s) => s.setUiPrefs);
  const [adding, setAdding] = useState(false);
  return (
    <nav
      data-testid="server-rail"
      aria-label="Servers"
      className="flex h-full shrink-0 flex-col items-center gap-2 overflow-y-auto border-r border-hairline bg-rail py-2"
      style={{ width: collapsed ? 38 : 64 }}
    >
      <button
        type="button"
        title={collapsed ? "Expand server rail" : "Collapse server rail"}
        aria-label={collapsed ? "Expand server rail" : "Collapse server rail"}
        onClick={() => setUiPrefs({ railCollapsed: !collapsed })}
        className="text-[13px] text-dim hover:text-ink"
      >
        {collapsed ? "›" : "‹"}
      </button>
      <ProxyRailButton mini={collapsed} />
      <div className="h-px w-2/3 shrink-0 bg-hairline" />
      {servers.map((server) => (
        <ServerTile key={server.id} server={server} collapsed={collapsed} />
      ))}
      <button
        type="button"
        title="Connect a new server"
        aria-label="Connect a new server"
        onClick={() => setAdding(true)}
        className={`flex shrink-0 items-center justify-center rounded-[10px] border border-dashed border-border text-dim hover:text-ink ${
          collapsed ? "size-7" : "size-10"
        }`}
      >
        +
      </button>
      <ServerEditorSlot open={adding} onOpenChange={setAdding} />
    </nav>
  );
}
