// The live list of captured requests: filter, clear menu and keyboard selection.
import { memo, useCallback, useRef, useState, type KeyboardEvent } from "react";
import type { ProxyFlow } from "../bridge/types";
import { useDismiss } from "../components/useDismiss";
import { formatTokenCount } from "../lib/format";
import { FindField } from "./FindField";
import { flowMatchesFilter, formatClockTime, routeEnds, statusTone, TONE_CHIP } from "./flowModel";

export interface LiveFlowProps {
  flows: ProxyFlow[];
  selectedId: number | null;
  onSelect: (id: number | null) => void;
  scopeSlug: string;
  scopeServerId: string | null;
  scopeServerName: string | null;
  cleared: boolean;
  onClearAll: () => void;
  onClearServer: (serverId: string) => void;
}

const COLUMNS = "grid grid-cols-[62px_1fr_120px_54px_64px] items-center gap-2 px-3";
const MENU_ENTRY = "flex w-full flex-col px-3 py-1.5 text-left hover:bg-raised";

export const LiveFlow = memo(function LiveFlow(props: LiveFlowProps) {
  const { flows, selectedId, onSelect, scopeServerId, scopeServerName } = props;
  const [filter, setFilter] = useState("");
  const [menuOpen, setMenuOpen] = useState(false);
  const rows = useRef(new Map<number, HTMLButtonElement>());
  const clearRoot = useRef<HTMLDivElement>(null);
  const closeMenu = useCallback(() => setMenuOpen(false), []);
  useDismiss(clearRoot, menuOpen, closeMenu);

  const newestFirst = [...flows].reverse();
  const shown = newestFirst.filter((each) => flowMatchesFilter(each, filter));
  const filtering = filter.trim() !== "";

  const selectByKey = (id: number) => {
    onSelect(id);
    const row = rows.current.get(id);
    row?.focus({ preventScroll: true });
    row?.scrollIntoView?.({ block: "nearest" });
  };
  const onRowsKey = (event: KeyboardEvent) => {
    if ((event.key !== "ArrowDown" && event.key !== "ArrowUp") || shown.length === 0) return;
    event.preventDefault();
    event.stopPropagation();
    const at = shown.findIndex((each) => each.id === selectedId);
    const down = event.key === "ArrowDown";
    const next = at < 0 ? (down ? 0 : shown.length - 1) : Math.max(0, Math.min(shown.length - 1, at + (down ? 1 : -1)));
    selectByKey(shown[next].id);
  };
  const onFilterKey = (event: KeyboardEvent) => {
    if (event.key !== "ArrowDown" || shown.length === 0) return;
    event.preventDefault();
    selectByKey(shown[0].id);
  };
  const clear = (run: () => void) => {
    run();
    setMenuOpen(false);
  };

  return (
    <section data-testid="live-flow" className="rounded-[10px] border border-hairline bg-surface">
      <header className="flex items-center gap-2 border-b border-hairline px-3 py-2">
        <span className="shrink-0 text-[13px] font-semibold text-ink">Live flow</span>
        <span aria-hidden="true" className="size-1.5 animate-mcppulse rounded-full bg-ok" />
        <span className="text-[11px] text-dim">capturing</span>
        <span className="flex-1" />
        <div ref={clearRoot} className="relative">
          <button
            type="button"
            data-testid="flow-clear-button"
            title="Clear captured flow"
            disabled={flows.length === 0}
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((was) => !was)}
            className="rounded-md px-2 py-0.5 text-[11.5px] text-body hover:bg-raised disabled:opacity-40"
          >
            Clear
          </button>
          {menuOpen && (
            <div data-testid="flow-clear-menu" role="menu" className="absolute top-full right-0 z-30 mt-1 w-max max-w-[280px] min-w-[200px] rounded-[9px] border border-hairline bg-surface py-1 shadow-lg">
              <button type="button" role="menuitem" data-testid="flow-clear-all" className={MENU_ENTRY} onClick={() => clear(props.onClearAll)}>
                <span className="text-[12px] text-ink">Clear all captured flow</span>
                <span className="text-[10.5px] text-dim">Every server</span>
              </button>
              {scopeServerId !== null && (
                <button
                  type="button"
                  role="menuitem"
                  data-testid="flow-clear-server"
                  className={MENU_ENTRY}
                  onClick={() => clear(() => props.onClearServer(scopeServerId))}
                >
                  <span className="text-[12px] wrap-anywhere text-ink">Clear {scopeServerName} only</span>
                  <span className="text-[10.5px] text-dim">Just this server's flow</span>
                </button>
              )}
            </div>
          )}
        </div>
        <span title={props.scopeSlug} className="max-w-[45%] min-w-0 truncate font-mono text-[11px] text-dim">
          {props.scopeSlug}
        </span>
      </header>
      <FindField
        testId="flow-filter"
        placeholder="Filter flow — method, server, status…"
        value={filter}
        onChange={setFilter}
        onKeyDown={onFilterKey}
        className="border-b border-hairline px-3 py-1.5"
      >
        {filtering && (
          <span className="font-mono text-[11px] text-dim">
            {shown.length}/{flows.length}
          </span>
        )}
      </FindField>
      <div className={`${COLUMNS} border-b border-hairline py-1 text-[10.5px] font-semibold tracking-wide text-dim uppercase`}>
        <span>Time</span>
        <span>Route · method</span>
        <span>Status</span>
        <span className="text-right">ms</span>
        <span className="text-right">tokens</span>
      </div>
      <div data-testid="flow-rows" className="max-h-[400px] overflow-y-auto" onKeyDown={onRowsKey}>
        {shown.map((each) => {
          const selected = each.id === selectedId;
          const [from, to] = routeEnds(each);
          return (
            <button
              key={each.id}
              type="button"
              data-testid={`flow-row-${each.id}`}
              aria-pressed={selected}
              ref={(element) => {
                if (element) rows.current.set(each.id, element);
                else rows.current.delete(each.id);
              }}
              onClick={(event) => {
                onSelect(selected ? null : each.id);
                event.currentTarget.focus({ preventScroll: true });
              }}
              className={`${COLUMNS} w-full border-l-2 py-1.5 text-left text-[12px] ${
                selected ? "border-accent bg-accent-tint" : "border-transparent hover:bg-raised"
              }`}
            >
              <span className="font-mono text-[11px] text-dim">{formatClockTime(each.tsMs)}</span>
              <span className="flex min-w-0 flex-col">
                <span className="truncate font-mono text-ink">{each.method}</span>
                <span className="truncate text-[11px] text-dim">
                  {from} → {to}
                </span>
              </span>
              <span>
                <span className={`rounded px-1.5 py-0.5 font-mono text-[11px] ${TONE_CHIP[statusTone(each.status)]}`}>{each.status}</span>
              </span>
              <span className="text-right font-mono text-[11px]">{each.ms}</span>
              <span className="text-right font-mono text-[11px]">{each.tokens === 0 ? "—" : formatTokenCount(each.tokens)}</span>
            </button>
          );
        })}
        {filtering && shown.length === 0 && (
          <p data-testid="flow-empty" className="px-3 py-4 text-center text-[12px] text-dim">
            No flow matches "{filter.trim()}"
          </p>
        )}
        {!filtering && flows.length === 0 && props.cleared && (
          <div data-testid="flow-cleared" className="flex flex-col items-center gap-1 px-3 py-6 text-center">
            <p className="text-[12.5px] text-ink">Captured flow cleared</p>
            <p className="text-[11.5px] text-dim">New requests through the proxy will appear here.</p>
          </div>
        )}
      </div>
    </section>
  );
});
