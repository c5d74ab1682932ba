// The proxy console's inspector column: scope address and bearer header, copy menu, request rate,
// topology, and while running the captured requests and the chosen one's detail.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../bridge/shell";
import type { ProxyStatus } from "../bridge/types";
import { useDismiss } from "../components/useDismiss";
import { useAppStore } from "../store/appStore";
import { endpointUrl, scopeEndpoint } from "./endpoints";
import { FlowDetailView } from "./FlowDetailView";
import { scopeCleared, visibleFlows } from "./flowModel";
import { LiveFlow } from "./LiveFlow";
import { ProxyCrumbBar } from "./ProxyCrumbBar";
import { EyeIcon, RunBadge } from "./TokenButtons";
import { TopologyCard } from "./TopologyCard";
import { CardBoundary } from "../components/ErrorBoundary";

export const RATE_WINDOW_MS = 60_000;
export const REDRAW_MS = 5_000;

const MENU_ENTRY = "flex w-full items-center justify-between gap-3 px-3 py-1.5 text-left text-[12px] text-ink hover:bg-raised";

function useRedrawWhile(running: boolean, everyMs: number) {
  const [, setTick] = useState(0);
  useEffect(() => {
    if (!running) return undefined;
    const timer = setInterval(() => setTick((tick) => tick + 1), everyMs);
    return () => clearInterval(timer);
  }, [running, everyMs]);
}

function CopyMenu({ url, bearer, onError }: { url: string; bearer: boolean; onError: (text: string | null) => void }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(root, open, close);
  const copy = async (text: () => Promise<string>) => {
    onError(null);
    try {
      await navigator.clipboard.writeText(await text());
      setOpen(false);
    } catch (failure) {
      onError(errorText(failure));
    }
  };
  const token = async () => (await useAppStore.getState().revealProxyToken()) ?? "";
  const entries: { label: string; hint: string; text: () => Promise<string> }[] = [
    { label: "Copy address", hint: "URL", text: async () => url },
    ...(bearer
      ? [
          { label: "Copy header name", hint: "name", text: async () => "Authorization" },
          { label: "Copy header value", hint: "value", text: async () => `Bearer ${await token()}` },
          { label: "Copy bearer token", hint: "token", text: token },
        ]
      : []),
  ];
  return (
    <div ref={root} className="relative">
      <button
        type="button"
        data-testid="copy-menu-button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
        className="rounded-md px-2 py-0.5 text-[12px] text-body hover:bg-raised"
      >
        Copy ▾
      </button>
      {open && (
        <div data-testid="copy-menu" role="menu" className="absolute top-full left-0 z-30 mt-1 min-w-[200px] rounded-[9px] border border-hairline bg-surface py-1 shadow-lg">
          {entries.map((entry) => (
            <button key={entry.label} type="button" role="menuitem" className={MENU_ENTRY} onClick={() => void copy(entry.text)}>
              {entry.label}
              <span className="font-mono text-[10.5px] text-dim">{entry.hint}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function ConnectionHeader({ status }: { status: ProxyStatus }) {
  const scope = useAppStore((s) => s.proxyScope);
  const flows = useAppStore((s) => s.flows);
  const fullToken = useAppStore((s) => s.proxyFullToken);
  const clearedAll = useAppStore((s) => s.flowClearedAllId);
  const clearedServer = useAppStore((s) => s.flowClearedServerId);
  const [shown, setShown] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const url = endpointUrl(status, scopeEndpoint(status, scope)?.path ?? "/mcp/");
  const bearer = status.config.auth === "bearer";
  const now = Date.now();
  const rate = status.running
    ? visibleFlows(flows, scope, { flowClearedAllId: clearedAll, flowClearedServerId: clearedServer }).filter((each) => now - each.tsMs < RATE_WINDOW_MS).length
    : 0;
  const toggle = async () => {
    setError(null);
    try {
      if (shown) return setShown(false);
      if (fullToken === null) await useAppStore.getState().revealProxyToken();
      setShown(true);
    } catch (failure) {
      setError(errorText(failure));
    }
  };
  return (
    <div className="flex items-start gap-3">
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex items-center gap-2">
          <span className="text-[15px] font-semibold text-ink">Connection flow</span>
          <RunBadge running={status.running} />
        </div>
        <div className="flex flex-wrap items-center gap-1.5 font-mono text-[11.5px] text-body">
          <span data-testid="scope-url" className="min-w-0 wrap-anywhere select-text">
            {url}
          </span>
          {bearer && (
            <>
              <span className="text-dim">·</span>
              <span data-testid="bearer-line">Bearer {shown && fullToken !== null ? fullToken : "mcp_kv_••••••••"}</span>
              <button
                type="button"
                title="Show / hide bearer token"
                aria-label="Show / hide bearer token"
                onClick={() => void toggle()}
                className="rounded px-1 text-dim hover:bg-raised"
              >
                <EyeIcon crossed={shown} />
              </button>
            </>
          )}
          <CopyMenu url={url} bearer={bearer} onError={setError} />
        </div>
        {error && <p className="text-[11.5px] text-danger">{error}</p>}
      </div>
      <div data-testid="flow-rate" className="flex items-center gap-1.5">
        <span className="font-mono text-[22px] font-semibold text-ink">{rate}</span>
        <span className="flex flex-col text-[10px] leading-tight text-dim">
          <span>req</span>
          <span>/ min</span>
        </span>
      </div>
    </div>
  );
}

function CapturedTraffic({ status }: { status: ProxyStatus }) {
  const scope = useAppStore((s) => s.proxyScope);
  const flows = useAppStore((s) => s.flows);
  const flowClearedAllId = useAppStore((s) => s.flowClearedAllId);
  const flowClearedServerId = useAppStore((s) => s.flowClearedServerId);
  const selectedFlowId = useAppStore((s) => s.selectedFlowId);
  // Memoised so the 5 s redraw of the inspector leaves the list alone.
  const shown = useMemo(
    () => visibleFlows(flows, scope, { flowClearedAllId, flowClearedServerId }),
    [flows, scope, flowClearedAllId, flowClearedServerId],
  );
  const cleared = scopeCleared(scope, { flowClearedAllId, flowClearedServerId });
  const endpoint = scopeEndpoint(status, scope);
  const state = useAppStore.getState();
  return (
    <>
      <LiveFlow
        flows={shown}
        selectedId={selectedFlowId}
        onSelect={state.selectFlow}
        scopeSlug={scope === "all" ? "all servers" : (endpoint?.slug ?? scope)}
        scopeServerId={scope === "all" ? null : scope}
        scopeServerName={scope === "all" ? null : (endpoint?.name ?? scope)}
        cleared={cleared}
        onClearAll={state.clearAllFlow}
        onClearServer={state.clearServerFlow}
      />
      {selectedFlowId !== null && (
        <CardBoundary resetKey={selectedFlowId}>
          <FlowDetailView flowId={selectedFlowId} />
        </CardBoundary>
      )}
    </>
  );
}

export function ProxyInspector() {
  const status = useAppStore((s) => s.proxyStatus);
  const fitWidth = useAppStore((s) => s.uiPrefs.fitWidth);
  useRedrawWhile(status?.running ?? false, REDRAW_MS);
  return (
    <div data-testid="proxy-inspector" className="flex h-full min-h-0 min-w-0 flex-1 flex-col">
      <ProxyCrumbBar />
      <div className="min-h-0 flex-1 overflow-y-auto p-5">
        <div data-testid="proxy-content" className={`flex flex-col gap-4 ${fitWidth ? "mx-auto max-w-[940px]" : ""}`}>
          {status && (
            <>
              <ConnectionHeader status={status} />
              <TopologyCard status={status} />
              {status.running && <CapturedTraffic status={status} />}
            </>
          )}
        </div>
      </div>
    </div>
  );
}
