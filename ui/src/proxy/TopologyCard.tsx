// Clients → proxy → servers, with travelling dots while the proxy runs and the scope buttons.
import { useState } from "react";
import { errorText } from "../bridge/shell";
import type { ProxyStatus } from "../bridge/types";
import { BrandTile } from "../lib/BrandTile";
import { useAppStore } from "../store/appStore";
import { serverStatus } from "../store/selectors";
import { statusDotColour } from "../lib/catalogKinds";
import { DIM_DOT, OK_DOT, serverEndpoints, transportText } from "./endpoints";

const BOX = "flex flex-col gap-1 rounded-[10px] border border-hairline bg-surface-2 px-3 py-2";
const CAPTION = "text-[10.5px] text-dim";

function Connector({ caption, running, dots }: { caption: string; running: boolean; dots: { colour: string; delayS: number }[] }) {
  return (
    <div className="flex w-[90px] shrink-0 flex-col items-center gap-1">
      <div className="relative h-2 w-full">
        <span className="absolute top-1/2 right-0 left-0 h-px bg-border" />
        {running &&
          dots.map((dot) => (
            <span
              key={dot.delayS}
              aria-hidden="true"
              className="absolute top-0 left-0 size-2 rounded-full"
              style={{ background: dot.colour, animation: "mcpflow 1.7s linear infinite", animationDelay: `${dot.delayS}s`, ["--flowdist" as string]: "77px" }}
            />
          ))}
      </div>
      <span className={CAPTION}>{caption}</span>
    </div>
  );
}

function clientsText(status: ProxyStatus): string {
  if (!status.running) return "none";
  if (status.clients.length === 0) return "0 connected";
  return `${status.clients.length} connected · ${status.clients.join(", ")}`;
}

export function TopologyCard({ status }: { status: ProxyStatus }) {
  const scope = useAppStore((s) => s.proxyScope);
  const statuses = useAppStore((s) => s.statuses);
  const [startError, setStartError] = useState<string | null>(null);
  const running = status.running;
  const choose = (next: string) => useAppStore.getState().selectProxyScope(next);
  const start = async () => {
    setStartError(null);
    try {
      await useAppStore.getState().startProxy();
    } catch (failure) {
      setStartError(errorText(failure));
    }
  };
  const bearer = status.config.auth === "bearer";
  const clients = clientsText(status);
  return (
    <section data-testid="topology" className="flex flex-col gap-3 rounded-[10px] border border-hairline bg-surface p-4">
      <div className="flex items-center">
        {/* The clients and the servers share the room the proxy and the connectors leave, the
            clients never more than their line needs: a long list of names is cut in its box
            rather than taking the servers' share, which would push their rows out of the card. */}
        <div className="flex min-w-0 max-w-max flex-1 flex-col items-center gap-1">
          <div className={`${BOX} min-w-0 max-w-full`}>
            <span className="text-[12px] font-semibold text-ink">LLM clients</span>
            <span className="truncate text-[11px] text-dim" title={status.running && status.clients.length > 0 ? clients : undefined}>
              {clients}
            </span>
          </div>
          <span className={CAPTION}>MCP over HTTP</span>
        </div>
        <Connector caption="request" running={running} dots={[{ colour: "var(--color-accent)", delayS: 0 }, { colour: "var(--color-accent)", delayS: 0.85 }]} />
        {/* A long address (IPv6) wraps inside the box instead of widening it. */}
        <div className="flex shrink-0 flex-col items-center gap-1">
          <div className={`${BOX} max-w-[13rem]`}>
            <span className="flex items-center gap-1.5 text-[12px] font-semibold text-ink">
              <BrandTile size={18} />
              MCP Korvane proxy
            </span>
            <span className="font-mono text-[11px] break-all text-dim">
              {status.host}:{status.port}
            </span>
            <span className={`self-start rounded-full px-1.5 py-0.5 text-[10px] ${bearer ? "bg-ok-tint text-ok" : "bg-warn-tint text-warn"}`}>
              {bearer ? "bearer auth" : "open · no auth"}
            </span>
          </div>
          <span className={CAPTION}>routes & multiplexes</span>
        </div>
        <Connector caption="routed" running={running} dots={[{ colour: "var(--color-ok)", delayS: 0.4 }]} />
        <div className="flex min-w-0 flex-1 flex-col gap-0.5">
          <button
            type="button"
            data-testid="topology-all"
            title="Scope to all servers · /mcp/"
            aria-pressed={scope === "all"}
            onClick={() => choose("all")}
            className={`flex items-center gap-1.5 rounded-md px-2 py-1 text-left text-[12px] ${scope === "all" ? "bg-accent-tint" : "hover:bg-raised"}`}
          >
            <span aria-hidden="true" className="size-2 shrink-0 rounded-full" style={{ background: scope === "all" ? "var(--color-accent)" : running ? OK_DOT : DIM_DOT }} />
            <span className="min-w-0 flex-1 truncate text-ink">All servers</span>
            <span className="shrink-0 font-mono text-[10.5px] text-dim">/mcp/</span>
          </button>
          <div className="my-0.5 h-px bg-hairline" />
          {serverEndpoints(status).map((endpoint) => {
            const id = endpoint.serverId as string;
            const pressed = scope === id;
            const faded = scope !== "all" && !pressed;
            const transport = transportText(endpoint.transportLabel);
            return (
              <button
                key={endpoint.slug}
                type="button"
                data-testid={`topology-server-${endpoint.slug}`}
                title={`Scope flow to ${endpoint.name}`}
                aria-pressed={pressed}
                onClick={() => choose(id)}
                className={`flex items-center gap-1.5 rounded-md px-2 py-1 text-left text-[12px] ${pressed ? "bg-accent-tint" : "hover:bg-raised"} ${faded ? "opacity-50" : ""}`}
              >
                <span aria-hidden="true" className="size-2 shrink-0 rounded-full" style={{ background: running ? statusDotColour(serverStatus({ statuses }, id)) : DIM_DOT }} />
                <span className="min-w-0 flex-1 truncate font-mono text-ink">{endpoint.name}</span>
                {transport !== null && <span className="shrink-0 font-mono text-[10.5px] text-dim">{transport}</span>}
              </button>
            );
          })}
        </div>
      </div>
      {!running && (
        <div className="flex flex-col items-start gap-2 border-t border-hairline pt-3">
          <p className="text-[12px] text-dim">Proxy is stopped — enable it to route traffic and capture flow.</p>
          <button type="button" onClick={() => void start()} className="rounded-md bg-accent px-3 py-1 text-[12px] text-surface">
            Start proxy
          </button>
          {startError && <p className="text-[11.5px] text-danger">{startError}</p>}
        </div>
      )}
    </section>
  );
}
