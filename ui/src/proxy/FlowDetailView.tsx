// One captured flow in full: method, status and route, timings, and the request and response texts.
import { useEffect, useRef, useState } from "react";
import type { ProxyFlowDetail } from "../bridge/types";
import { countMatches } from "../results/find";
import { useAppStore } from "../store/appStore";
import { FindField } from "./FindField";
import { routeEnds, statusTone, TONE_CHIP } from "./flowModel";
import { FlowPanes, LAYOUTS, type PaneLayout } from "./FlowPanes";
import { paneText } from "./flowText";
import { inspectorTarget, type InspectorTarget } from "./inspectorTarget";
import { revealOutOfSight } from "./revealOutOfSight";
import { SaveToInputsPopover } from "./SaveToInputsPopover";
import { TimingWaterfall } from "./TimingWaterfall";

type Loaded = { state: "loading" } | { state: "gone" } | { state: "shown"; detail: ProxyFlowDetail };

export function FlowDetailView({ flowId }: { flowId: number }) {
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  const [find, setFind] = useState("");
  const [layout, setLayout] = useState<PaneLayout>("split");
  const [nested, setNested] = useState(true);
  const shownRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (loaded.state !== "loading") revealOutOfSight(shownRef.current);
  }, [loaded]);

  useEffect(() => {
    let current = true;
    const show = (next: Loaded) => {
      if (!current) return;
      setLoaded(next);
      setFind("");
      setLayout("split");
      setNested(true);
    };
    useAppStore.getState().loadFlowDetail(flowId).then(
      (detail) => show(detail ? { state: "shown", detail } : { state: "gone" }),
      () => show({ state: "gone" }),
    );
    return () => {
      current = false;
    };
  }, [flowId]);

  if (loaded.state === "loading") return null;
  return (
    <div ref={shownRef}>
      {loaded.state === "gone" ? (
        <section data-testid="flow-detail" className="rounded-[10px] border border-hairline bg-surface p-4 text-[12px] text-dim">
          Flow no longer in the log.
        </section>
      ) : (
        <ShownDetail detail={loaded.detail} find={find} setFind={setFind} layout={layout} setLayout={setLayout} nested={nested} setNested={setNested} />
      )}
    </div>
  );
}

interface ShownDetailProps {
  detail: ProxyFlowDetail;
  find: string;
  setFind: (text: string) => void;
  layout: PaneLayout;
  setLayout: (layout: PaneLayout) => void;
  nested: boolean;
  setNested: (on: boolean) => void;
}

function openInInspector(target: InspectorTarget) {
  const state = useAppStore.getState();
  state.setPendingArgs(
    target.argsJson === undefined
      ? null
      : { serverId: target.serverId, kind: target.kind, name: target.name, argsJson: target.argsJson },
  );
  state.selectServer(target.serverId);
  state.selectItem(target.kind, target.name);
}

function ShownDetail({ detail, find, setFind, layout, setLayout, nested, setNested }: ShownDetailProps) {
  const catalogs = useAppStore((s) => s.catalogs);
  const target = inspectorTarget(detail, detail.reqJson, catalogs);
  const request = paneText(detail.reqJson, nested);
  const response = paneText(detail.resJson, nested);
  const query = find.trim();
  const matches = query === "" ? 0 : countMatches(request, query) + countMatches(response, query);
  const [from, to] = routeEnds(detail);
  return (
    <section data-testid="flow-detail" className="flex flex-col gap-3 rounded-[10px] border border-hairline bg-surface p-4">
      <header className="flex flex-wrap items-center gap-2">
        <span data-testid="flow-detail-method" className="min-w-0 font-mono text-[13px] font-semibold wrap-anywhere text-ink">
          {detail.method}
        </span>
        <span className={`rounded px-1.5 py-0.5 font-mono text-[11px] ${TONE_CHIP[statusTone(detail.status)]}`}>{detail.status}</span>
        <span data-testid="flow-detail-route" className="min-w-0 text-[11.5px] wrap-anywhere text-dim">
          {from} → proxy → {to}
        </span>
        <span className="flex-1" />
        {target && target.kind !== "resources" && <SaveToInputsPopover target={target} serverName={detail.serverName} tsMs={detail.tsMs} />}
        {target && (
          <button
            type="button"
            data-testid="open-in-inspector"
            title={`Open ${target.name} · ${detail.serverName} in the inspector`}
            onClick={() => openInInspector(target)}
            className="rounded-md px-2 py-1 text-[12px] text-accent hover:bg-accent-tint"
          >
            Open in inspector →
          </button>
        )}
      </header>
      <FindField
        testId="flow-find"
        placeholder="Find in request & response…"
        value={find}
        onChange={setFind}
        className="rounded-md border border-hairline px-2 py-1"
      >
        {query !== "" && (
          <span data-testid="flow-find-count" className="font-mono text-[11px] text-dim">
            {matches === 1 ? "1 match" : `${matches} matches`}
          </span>
        )}
      </FindField>
      <TimingWaterfall detail={detail} />
      <div className="flex items-center gap-2">
        <span className="text-[12px] font-semibold text-ink">Request / Response</span>
        <span className="flex-1" />
        <button
          type="button"
          data-testid="rr-nested"
          title="Expand JSON embedded in strings"
          aria-pressed={nested}
          onClick={() => setNested(!nested)}
          className={`rounded-md px-2 py-0.5 font-mono text-[11px] ${nested ? "bg-accent-tint text-accent" : "text-dim"}`}
        >
          {"{ } nested"}
        </button>
        <div className="flex rounded-md bg-raised p-0.5">
          {LAYOUTS.map((each) => (
            <button
              key={each.layout}
              type="button"
              data-testid={`rr-mode-${each.layout}`}
              title={each.title}
              aria-label={each.title}
              aria-pressed={layout === each.layout}
              onClick={() => setLayout(each.layout)}
              className={`rounded-[5px] px-1.5 py-1 ${layout === each.layout ? "bg-surface text-ink shadow-sm" : "text-dim"}`}
            >
              {each.glyph}
            </button>
          ))}
        </div>
      </div>
      <FlowPanes layout={layout} request={request} response={response} query={query} />
    </section>
  );
}
