// How many tokens the server's catalog puts into a model's context, split by kind.
import type { Catalog } from "../bridge/types";
import { formatTokenCount } from "../lib/format";
import { KIND_COLOURS, KIND_ORDER } from "../lib/catalogKinds";

export function ContextExposedBar({ catalog }: { catalog: Catalog }) {
  const total = catalog.totalTokens;
  if (!(total > 0)) return null;
  const kinds = KIND_ORDER.filter((kind) => (catalog.perKindTokens[kind] ?? 0) > 0);
  return (
    <div data-testid="context-exposed" className="px-3 py-2">
      <div className="flex items-baseline justify-between text-[10.5px]">
        <span className="font-semibold tracking-wide text-dim uppercase">Context exposed</span>
        <span className="font-mono text-body">~{formatTokenCount(total)} tok</span>
      </div>
      <div className="mt-1.5 flex h-[7px] overflow-hidden rounded-full bg-raised">
        {kinds.map((kind) => (
          <span
            key={kind}
            data-testid={`exposed-seg-${kind}`}
            style={{
              width: `${Math.round((catalog.perKindTokens[kind] / total) * 100)}%`,
              background: KIND_COLOURS[kind],
            }}
          />
        ))}
      </div>
      <div className="mt-1.5 flex flex-wrap gap-x-3 gap-y-0.5 text-[10.5px] text-dim">
        {kinds.map((kind) => (
          <span key={kind} className="flex items-center gap-1">
            <span aria-hidden="true" className="size-2 rounded-[2px]" style={{ background: KIND_COLOURS[kind] }} />
            {kind} ~{formatTokenCount(catalog.perKindTokens[kind])}
          </span>
        ))}
      </div>
    </div>
  );
}
