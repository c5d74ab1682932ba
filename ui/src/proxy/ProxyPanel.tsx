// The proxy console's explorer column: run switch, bind address, port, authentication and endpoints.
import { useState, type KeyboardEvent } from "react";
import { errorText } from "../bridge/shell";
import type { ProxyEndpoint, ProxyStatus } from "../bridge/types";
import { textFieldAttributes, ToggleSwitch } from "../components/controls";
import { leadingLetters } from "../lib/format";
import { ProxyMark } from "../lib/ProxyMark";
import { useAppStore } from "../store/appStore";
import { endpointDotColor, endpointKey, endpointScope, endpointUrl, OK_DOT, DIM_DOT } from "./endpoints";
import { SegmentedControl } from "./SegmentedControl";
import { EyeIcon, RunBadge } from "./TokenButtons";
import { useConfigEditor } from "./useConfigEditor";
import { useCopiedMark } from "./useCopiedMark";
import { CopyGlyph } from "./CopyGlyph";

function LogoTile({ running }: { running?: boolean }) {
  return (
    <span className="relative inline-flex size-7 shrink-0 items-center justify-center rounded-[7px] bg-accent">
      <span className="relative size-[18px]">
        <ProxyMark size={18} />
      </span>
      {running !== undefined && (
        <span
          aria-hidden="true"
          className="absolute -right-0.5 -bottom-0.5 size-2 rounded-full border border-surface"
          style={{ background: running ? OK_DOT : DIM_DOT }}
        />
      )}
    </span>
  );
}

function CollapsedPanel({ status }: { status: ProxyStatus | null }) {
  const scope = useAppStore((s) => s.proxyScope);
  const statuses = useAppStore((s) => s.statuses);
  const running = status?.running ?? false;
  return (
    <aside data-testid="proxy-panel" className="flex h-full w-[52px] shrink-0 flex-col items-center gap-2 border-r border-hairline bg-surface py-2">
      <button
        type="button"
        title="Expand explorer"
        aria-label="Expand explorer"
        onClick={() => useAppStore.getState().setUiPrefs({ explorerCollapsed: false })}
        className="rounded px-1.5 text-dim hover:bg-raised"
      >
        ›
      </button>
      <LogoTile running={running} />
      {status?.endpoints.map((endpoint) => {
        const key = endpointKey(endpoint);
        const pressed = endpointScope(endpoint) === scope;
        return (
          <button
            key={key}
            type="button"
            data-testid={`endpoint-row-${key}`}
            title={endpoint.name}
            aria-pressed={pressed}
            onClick={() => useAppStore.getState().selectProxyScope(endpointScope(endpoint))}
            className={`relative flex size-8 items-center justify-center rounded-md font-mono text-[11px] ${pressed ? "bg-accent-tint text-accent" : "text-body hover:bg-raised"}`}
          >
            {endpoint.serverId === null ? "∗" : leadingLetters(endpoint.name)}
            <span
              data-testid={`dot-${key}`}
              aria-hidden="true"
              className="absolute right-0.5 bottom-0.5 size-1.5 rounded-full"
              style={{ background: endpointDotColor(endpoint, running, statuses) }}
            />
          </button>
        );
      })}
    </aside>
  );
}

const SECTION = "flex flex-col gap-2 border-t border-hairline px-4 py-3";
const HEADING = "text-[10.5px] font-semibold tracking-wide text-dim uppercase";
const SMALL_BUTTON = "rounded px-1.5 py-1 text-[12px] text-dim hover:bg-raised";

function TokenField({ status, onError }: { status: ProxyStatus; onError: (text: string | null) => void }) {
  const fullToken = useAppStore((s) => s.proxyFullToken);
  const [shown, setShown] = useState(false);
  const [copied, markCopied] = useCopiedMark<true>();
  const act = async (action: () => Promise<void>) => {
    onError(null);
    try {
      await action();
    } catch (failure) {
      onError(errorText(failure));
    }
  };
  const toggle = () =>
    act(async () => {
      if (shown) return setShown(false);
      if (fullToken === null) await useAppStore.getState().revealProxyToken();
      setShown(true);
    });
  const copy = () =>
    act(async () => {
      const token = await useAppStore.getState().revealProxyToken();
      await navigator.clipboard.writeText(token ?? "");
      markCopied(true);
    });
  const regenerate = () =>
    act(async () => {
      await useAppStore.getState().regenerateToken();
      setShown(true);
    });
  return (
    <div className="flex items-center gap-1">
      <input
        data-testid="proxy-token-field"
        readOnly
        aria-label="Access token"
        value={shown && fullToken !== null ? fullToken : (status.tokenMasked ?? "")}
        placeholder="Generated when the proxy starts"
        className="min-w-0 flex-1 rounded-md border border-hairline bg-field px-2 py-1 font-mono text-[11.5px] text-ink"
      />
      <button type="button" data-testid="token-reveal" title="Show / hide" aria-label="Show / hide" onClick={() => void toggle()} className={SMALL_BUTTON}>
        <EyeIcon crossed={shown} />
      </button>
      <button type="button" data-testid="token-copy" title="Copy token" aria-label="Copy token" onClick={() => void copy()} className={SMALL_BUTTON}>
        <CopyGlyph copied={copied} />
      </button>
      <button type="button" data-testid="token-regenerate" title="Regenerate" aria-label="Regenerate" onClick={() => void regenerate()} className={SMALL_BUTTON}>
        ↻
      </button>
    </div>
  );
}

function EndpointRow({ status, endpoint, copied, onCopy }: { status: ProxyStatus; endpoint: ProxyEndpoint; copied: boolean; onCopy: () => void }) {
  const scope = useAppStore((s) => s.proxyScope);
  const statuses = useAppStore((s) => s.statuses);
  const key = endpointKey(endpoint);
  const choose = () => useAppStore.getState().selectProxyScope(endpointScope(endpoint));
  const onKey = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
    event.preventDefault();
    choose();
  };
  const pressed = endpointScope(endpoint) === scope;
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid={`endpoint-row-${key}`}
      aria-pressed={pressed}
      onClick={choose}
      onKeyDown={onKey}
      className={`flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 ${pressed ? "bg-accent-tint" : "hover:bg-raised"}`}
    >
      <span data-testid={`dot-${key}`} aria-hidden="true" className="size-2 shrink-0 rounded-full" style={{ background: endpointDotColor(endpoint, status.running, statuses) }} />
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="flex items-center gap-1.5 text-[12.5px] text-ink">
          <span className="truncate">{endpoint.name}</span>
          {endpoint.serverId === null && <span className="rounded bg-raised px-1 text-[10px] text-dim">aggregate</span>}
        </span>
        <span className="truncate font-mono text-[11px] text-dim">
          {status.host}:{status.port}
          {endpoint.path}
        </span>
      </span>
      <button
        type="button"
        title="Copy URL"
        aria-label={`Copy URL for ${endpoint.name}`}
        onClick={(event) => {
          event.stopPropagation();
          onCopy();
        }}
        className={SMALL_BUTTON}
      >
        <CopyGlyph copied={copied} />
      </button>
    </div>
  );
}

function exposedAddress(status: ProxyStatus): string {
  if (status.config.hostMode === "any") return "0.0.0.0";
  return status.config.customHost.trim() || "0.0.0.0";
}

export function ProxyPanel() {
  const status = useAppStore((s) => s.proxyStatus);
  const collapsed = useAppStore((s) => s.uiPrefs.explorerCollapsed);
  const [error, setError] = useState<string | null>(null);
  const [copiedKey, markCopied] = useCopiedMark<string>();
  const editor = useConfigEditor(setError);
  if (collapsed) return <CollapsedPanel status={status} />;

  const running = status?.running ?? false;
  const switchRun = async () => {
    setError(null);
    const state = useAppStore.getState();
    try {
      await (running ? state.stopProxy() : state.startProxy());
    } catch (failure) {
      setError(errorText(failure));
    }
  };
  const copyUrl = (endpoint: ProxyEndpoint) => {
    if (!status) return;
    navigator.clipboard.writeText(endpointUrl(status, endpoint.path)).then(() => markCopied(endpointKey(endpoint)), () => undefined);
  };

  return (
    <aside data-testid="proxy-panel" className="flex h-full w-[300px] shrink-0 flex-col overflow-y-auto border-r border-hairline bg-surface">
      <header className="flex items-center gap-2 px-4 py-3">
        <LogoTile />
        <span className="text-[14px] font-semibold text-ink">Proxy</span>
        <RunBadge running={running} />
        <span className="flex-1" />
        <button
          type="button"
          title="Collapse explorer"
          aria-label="Collapse explorer"
          onClick={() => useAppStore.getState().setUiPrefs({ explorerCollapsed: true })}
          className="rounded px-1.5 text-dim hover:bg-raised"
        >
          ‹
        </button>
      </header>
      <div className="mx-4 mb-3 flex items-center gap-3 rounded-[10px] border border-hairline bg-surface-2 px-3 py-2.5">
        <div className="flex min-w-0 flex-1 flex-col">
          <span className="text-[12.5px] font-semibold text-ink">{running ? "Proxy is running" : "Proxy is stopped"}</span>
          {running && status ? (
            <span className="text-[11px] text-dim">
              Listening on{" "}
              <span className="font-mono">
                {status.host}:{status.port}
              </span>
            </span>
          ) : (
            <span className="text-[11px] text-dim">Start to expose your servers locally</span>
          )}
        </div>
        <ToggleSwitch name="Proxy" testId="proxy-toggle" on={running} onChange={() => void switchRun()} />
      </div>
      {error && <p className="mx-4 mb-2 text-[11.5px] break-words text-danger">{error}</p>}
      {status && (
        <>
          <section className={SECTION}>
            <span className={HEADING}>Bind address</span>
            <SegmentedControl
              label="Bind address"
              testIdPrefix="bind-segment"
              value={status.config.hostMode}
              onChange={(hostMode) => editor.edit({ hostMode })}
              segments={[
                { value: "loopback", label: "127.0.0.1", mono: true },
                { value: "any", label: "0.0.0.0", mono: true },
                { value: "custom", label: "Custom IP" },
              ]}
            />
            {status.config.hostMode === "custom" && (
              <input
                data-testid="proxy-custom-host"
                {...textFieldAttributes}
                aria-label="Custom host"
                placeholder="10.0.0.4"
                value={editor.hostText}
                onChange={(event) => editor.typeHost(event.target.value)}
                className="rounded-md border border-hairline bg-field px-2 py-1 font-mono text-[12px] text-ink"
              />
            )}
            <label className="flex items-center justify-between text-[12px] text-body">
              Port
              <input
                data-testid="proxy-port"
                {...textFieldAttributes}
                inputMode="numeric"
                maxLength={5}
                value={editor.portText}
                onChange={(event) => editor.typePort(event.target.value)}
                className="w-[80px] rounded-md border border-hairline bg-field px-2 py-1 text-right font-mono text-[12px] text-ink"
              />
            </label>
            {editor.portInvalid && <p className="text-[11px] text-danger">Port must be 1–65535.</p>}
            {status.config.hostMode !== "loopback" && (
              <p data-testid="exposure-warning" className="rounded-md bg-warn-tint px-2 py-1.5 text-[11px] text-warn">
                Bound to <span className="font-mono">{exposedAddress(status)}</span> — reachable from your network. Use bearer auth.
              </p>
            )}
          </section>
          <section className={SECTION}>
            <span className={HEADING}>Authentication</span>
            <SegmentedControl
              label="Authentication"
              testIdPrefix="auth-segment"
              value={status.config.auth}
              onChange={(auth) => editor.edit({ auth })}
              segments={[
                { value: "none", label: "None" },
                { value: "bearer", label: "Bearer token" },
              ]}
            />
            {status.config.auth === "bearer" && <TokenField status={status} onError={setError} />}
          </section>
          <section className={SECTION}>
            <span className="flex items-baseline justify-between">
              <span className={HEADING}>Endpoints</span>
              <span className="text-[10.5px] text-dim">select to inspect flow</span>
            </span>
            {status.endpoints.map((endpoint) => (
              <EndpointRow
                key={endpointKey(endpoint)}
                status={status}
                endpoint={endpoint}
                copied={copiedKey === endpointKey(endpoint)}
                onCopy={() => copyUrl(endpoint)}
              />
            ))}
          </section>
        </>
      )}
    </aside>
  );
}
