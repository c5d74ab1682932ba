// How much of the model's context the selected and the flagged items would take.
import type { Catalog, Flag, ItemKind } from "../bridge/types";
import type { SelectedItem } from "../store/appStore";
import { useAppStore } from "../store/appStore";
import { formatTokenCount } from "../lib/format";

export const BUDGET_CHOICES = [128000, 200000, 1000000] as const;

function itemTokens(catalog: Catalog | undefined, kind: ItemKind, name: string): number {
  return catalog?.[kind]?.find((item) => item.name === name)?.tokens ?? 0;
}

export interface GaugeFigures {
  selected: number;
  flagged: number;
  counted: number;
}

export function gaugeFigures(
  catalogs: Record<string, Catalog>,
  selectedServerId: string | null,
  selectedItem: SelectedItem | null,
  flags: Flag[],
): GaugeFigures {
  const selected =
    selectedServerId && selectedItem
      ? itemTokens(catalogs[selectedServerId], selectedItem.kind, selectedItem.name)
      : 0;
  const flagged = flags.reduce((sum, flag) => sum + itemTokens(catalogs[flag.serverId], flag.kind, flag.item), 0);
  const selectedIsFlagged =
    selectedServerId !== null &&
    selectedItem !== null &&
    flags.some(
      (flag) =>
        flag.serverId === selectedServerId && flag.kind === selectedItem.kind && flag.item === selectedItem.name,
    );
  return { selected, flagged, counted: selectedIsFlagged ? 0 : selected };
}

/** A segment's width in per cent of the bar: tiny but non-zero shares stay visible at 2 %. */
export function segmentPercent(tokens: number, budget: number): number {
  if (tokens <= 0 || budget <= 0) return 0;
  return Math.min(100, Math.max(2, (tokens / budget) * 100));
}

export function ContextGauge() {
  const catalogs = useAppStore((s) => s.catalogs);
  const selectedServerId = useAppStore((s) => s.selectedServerId);
  const selectedItem = useAppStore((s) => s.selectedItem);
  const flags = useAppStore((s) => s.flags);
  const budget = useAppStore((s) => s.uiPrefs.contextBudgetTokens);
  const setUiPrefs = useAppStore((s) => s.setUiPrefs);
  const { selected, flagged, counted } = gaugeFigures(catalogs, selectedServerId, selectedItem, flags);

  return (
    <div data-testid="context-gauge" className="flex items-center gap-3 font-mono">
      <div className="flex items-baseline gap-1.5">
        <span className="text-[10px] font-semibold tracking-wide text-dim uppercase">Context</span>
        <span className="text-[13px] font-semibold text-ink">{formatTokenCount(counted + flagged)}</span>
        <span className="text-[13px] text-faint">/ {formatTokenCount(budget)}</span>
      </div>
      <div className="flex h-[7px] w-[188px] overflow-hidden rounded-full bg-raised">
        <div data-testid="gauge-flag" className="h-full bg-warn" style={{ width: `${segmentPercent(flagged, budget)}%` }} />
        <div data-testid="gauge-sel" className="h-full bg-accent" style={{ width: `${segmentPercent(counted, budget)}%` }} />
      </div>
      <div className="flex items-center gap-1.5 text-[11px] text-body">
        <span className="inline-block size-2 rounded-[2px] bg-warn" />
        <span>flag {formatTokenCount(flagged)}</span>
        <span className="text-faint">·</span>
        <span className="inline-block size-2 rounded-[2px] bg-accent" />
        <span>sel {formatTokenCount(selected)}</span>
      </div>
      <select
        aria-label="Context budget"
        className="h-6 rounded-md border border-hairline bg-field px-1 text-[11px] text-body"
        value={budget}
        onChange={(event) => setUiPrefs({ contextBudgetTokens: Number(event.target.value) })}
      >
        {BUDGET_CHOICES.map((choice) => (
          <option key={choice} value={choice}>
            {formatTokenCount(choice)}
          </option>
        ))}
      </select>
    </div>
  );
}
