import type { LineSpacing, Theme } from "../bridge/types";
import { Button, cn } from "../components/controls";
import { readingLeading } from "../lib/theme";
import { useAppStore } from "../store/appStore";
import { PageHeading, SectionLabel } from "./SettingsParts";
import { ThemeSwatch } from "./ThemeSwatch";

const THEMES: { value: Theme; label: string; line: string }[] = [
  { value: "auto", label: "Auto", line: "Match system" },
  { value: "light", label: "Light", line: "Always light" },
  { value: "dark", label: "Dark", line: "Always dark" },
];

const SPACINGS: { value: LineSpacing; label: string }[] = [
  { value: "compact", label: "Compact" },
  { value: "normal", label: "Normal" },
  { value: "relaxed", label: "Relaxed" },
];

export function AppearanceTab() {
  const { theme, textScale, lineSpacing } = useAppStore((s) => s.uiPrefs);
  const setUiPrefs = useAppStore((s) => s.setUiPrefs);
  const atDefault = textScale === 100 && lineSpacing === "normal";

  return (
    <div>
      <PageHeading title="Appearance" text="Tune the look and reading comfort of the inspector." />
      <SectionLabel>Theme</SectionLabel>
      <div className="grid grid-cols-3 gap-2">
        {THEMES.map((card) => {
          const current = card.value === theme;
          return (
            <button
              key={card.value}
              type="button"
              data-testid={`theme-card-${card.value}`}
              aria-pressed={current}
              onClick={() => setUiPrefs({ theme: card.value })}
              className={cn(
                "rounded-lg border bg-surface p-2 text-left",
                current ? "border-accent ring-1 ring-accent" : "border-hairline",
              )}
            >
              <ThemeSwatch theme={card.value} />
              <div className="mt-1.5 text-sm font-medium text-ink">
                {card.label}
                {current && " ✓"}
              </div>
              <div className="text-xs text-dim">{card.line}</div>
            </button>
          );
        })}
      </div>

      <SectionLabel
        action={
          <Button
            variant="ghost"
            size="xs"
            title="Reset text size and line spacing"
            disabled={atDefault}
            onClick={() => setUiPrefs({ textScale: 100, lineSpacing: "normal" })}
          >
            <span aria-hidden="true">↺</span> Reset to default
          </Button>
        }
      >
        Reading
      </SectionLabel>
      <div className="flex items-center justify-between text-sm text-ink">
        <span>Text size</span>
        <span className="rounded bg-surface-2 px-1.5 text-xs">{textScale}%</span>
      </div>
      <div className="mt-1 flex items-center gap-2">
        <span aria-hidden="true" className="text-xs">
          A
        </span>
        <input
          type="range"
          min={85}
          max={130}
          step={5}
          value={textScale}
          aria-label="Text size"
          onChange={(event) => setUiPrefs({ textScale: Number(event.target.value) })}
          className="flex-1 accent-accent"
        />
        <span aria-hidden="true" className="text-base">
          A
        </span>
      </div>
      <div className="mt-3 text-sm text-ink">Line spacing</div>
      <div className="mt-1 flex gap-1.5">
        {SPACINGS.map((spacing) => (
          <Button
            key={spacing.value}
            size="sm"
            variant={spacing.value === lineSpacing ? "secondary" : "outline"}
            aria-pressed={spacing.value === lineSpacing}
            className={cn(spacing.value === lineSpacing && "bg-accent-tint text-accent")}
            onClick={() => setUiPrefs({ lineSpacing: spacing.value })}
          >
            {spacing.label}
          </Button>
        ))}
      </div>

      <SectionLabel>Preview</SectionLabel>
      <div
        data-testid="reading-preview"
        className="rounded-lg border border-hairline bg-field p-3 font-mono text-body"
        style={{ fontSize: `${(12.5 * textScale) / 100}px`, lineHeight: readingLeading(lineSpacing) }}
      >
        <div>
          <span className="text-accent">"identifier"</span>: <span className="text-ok">"ENG-482"</span>
        </div>
        <p className="mt-1 font-sans">
          Auto-generated input forms, syntax-highlighted results, and token counts all scale with these settings.
        </p>
      </div>
    </div>
  );
}
