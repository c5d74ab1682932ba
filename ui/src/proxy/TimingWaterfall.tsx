// The flow's round trip split into its three timings.
import type { ProxyFlowDetail } from "../bridge/types";

const SEGMENTS = [
  { label: "proxy in", colour: "color-mix(in srgb, var(--color-accent) 30%, transparent)" },
  { label: "server processing", colour: "var(--color-accent)" },
  { label: "return", colour: "color-mix(in srgb, var(--color-accent) 60%, transparent)" },
];

export function TimingWaterfall({ detail }: { detail: Pick<ProxyFlowDetail, "ms" | "timing"> }) {
  const sum = detail.timing.reduce((total, each) => total + each, 0);
  return (
    <div data-testid="waterfall" className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between text-[11.5px]">
        <span className="font-semibold text-ink">Round trip</span>
        <span className="font-mono text-dim">{detail.ms} ms</span>
      </div>
      <div className="flex h-2 overflow-hidden rounded-full bg-raised">
        {sum > 0 &&
          SEGMENTS.map((segment, index) =>
            detail.timing[index] === 0 ? null : (
              <span
                key={segment.label}
                data-testid={`waterfall-seg-${index}`}
                title={`${segment.label} ${detail.timing[index]}ms`}
                style={{ width: `${(detail.timing[index] / sum) * 100}%`, background: segment.colour }}
              />
            ),
          )}
      </div>
      <div className="flex gap-4 text-[11px] text-dim">
        {SEGMENTS.map((segment, index) => (
          <span key={segment.label} className="flex items-center gap-1">
            <span aria-hidden="true" className="size-2 rounded-sm" style={{ background: segment.colour }} />
            {segment.label}
            <span className="font-mono">{detail.timing[index]} ms</span>
          </span>
        ))}
      </div>
    </div>
  );
}
