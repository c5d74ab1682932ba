// The window: top bar, update banner, and the row of screens below them. It also keeps the theme
// and reading scale in step with the preferences and runs the start-up, events and update timer.
import { useEffect } from "react";
import { TooltipLayer } from "../components/controls";
import { useAppStore } from "../store/appStore";
import { installErrorReporters } from "./errorReporters";
import { InspectorRegion, RailAndExplorerRegion } from "./regions";
import { runStartup, startUpdateTimer, subscribeWindowEvents } from "./startup";
import { applyReadingScale, applyTheme, systemPrefersDark, watchSystemTheme } from "../lib/theme";
import { TopBar } from "./TopBar";
import { UpdateBanner } from "./UpdateBanner";

export interface AppRootTimings {
  catalogRefetchDelayMs?: number;
  updateCheckIntervalMs?: number;
}

export function AppRoot({ timings = {} }: { timings?: AppRootTimings }) {
  const theme = useAppStore((s) => s.uiPrefs.theme);
  const textScale = useAppStore((s) => s.uiPrefs.textScale);
  const lineSpacing = useAppStore((s) => s.uiPrefs.lineSpacing);
  const { catalogRefetchDelayMs, updateCheckIntervalMs } = timings;

  useEffect(() => {
    applyTheme(theme, systemPrefersDark());
    if (theme !== "auto") return undefined;
    return watchSystemTheme((dark) => applyTheme(theme, dark));
  }, [theme]);

  useEffect(() => applyReadingScale(textScale, lineSpacing), [textScale, lineSpacing]);

  useEffect(() => installErrorReporters(), []);

  useEffect(() => {
    runStartup(useAppStore);
    const stopEvents = subscribeWindowEvents(useAppStore, catalogRefetchDelayMs);
    const stopTimer = startUpdateTimer(useAppStore, updateCheckIntervalMs);
    return () => {
      stopEvents();
      stopTimer();
    };
  }, [catalogRefetchDelayMs, updateCheckIntervalMs]);

  return (
    <div className="flex h-full flex-col">
      <TopBar />
      <UpdateBanner />
      <div className="flex min-h-0 flex-1">
        <RailAndExplorerRegion />
        <InspectorRegion />
      </div>
      <TooltipLayer />
    </div>
  );
}
