// The window's header: the product, the context gauge, the review brief and the settings.
import { Settings } from "lucide-react";
import { useState } from "react";
import { useAppStore } from "../store/appStore";
import { BrandTile } from "../lib/BrandTile";
import { ContextGauge } from "./ContextGauge";
import { ReviewBriefRegion, SettingsRegion } from "./regions";

export function TopBar() {
  const [briefOpen, setBriefOpen] = useState(false);
  const flagCount = useAppStore((s) => s.flags.length);
  const settingsOpen = useAppStore((s) => s.settingsOpen);
  const settingsTab = useAppStore((s) => s.settingsTab);
  const openSettings = useAppStore((s) => s.openSettings);
  const closeSettings = useAppStore((s) => s.closeSettings);

  return (
    <header className="flex h-12 shrink-0 items-center gap-3 border-b border-hairline bg-surface px-4">
      <BrandTile size={22} />
      <span className="font-mono text-[13px] font-semibold text-ink">MCP Korvane</span>
      <div className="flex-1" />
      <ContextGauge />
      <button
        type="button"
        title="Export brief"
        className="inline-flex h-8 items-center gap-2 rounded-md bg-ink-deep px-3 font-mono text-[12px] text-surface hover:opacity-90"
        onClick={() => setBriefOpen(true)}
      >
        Export brief
        {flagCount > 0 && (
          <span
            data-testid="flag-count-badge"
            className="inline-flex min-w-4 items-center justify-center rounded-full bg-warn px-1 text-[10px] font-semibold text-surface"
          >
            {flagCount}
          </span>
        )}
      </button>
      <button
        type="button"
        aria-label="Settings"
        title="Settings"
        className="inline-flex size-8 items-center justify-center rounded-md text-body hover:bg-raised"
        onClick={() => openSettings()}
      >
        <Settings size={15} />
      </button>
      <ReviewBriefRegion open={briefOpen} onOpenChange={setBriefOpen} />
      <SettingsRegion open={settingsOpen} initialTab={settingsTab} onClose={closeSettings} />
    </header>
  );
}
