// The strip under the top bar while an update downloads, waits for a restart, or is offered.
import { AppLinks } from "../bridge/appLinks";
import { useAppStore } from "../store/appStore";

const accentButton =
  "h-6 rounded-md bg-accent px-2.5 text-[12px] font-medium text-surface hover:bg-accent/85 whitespace-nowrap";

export function UpdateBanner() {
  const { phase, version, progress } = useAppStore((s) => s.updateStatus);
  const dismissed = useAppStore((s) => s.dismissedUpdateVersion);
  const installUpdate = useAppStore((s) => s.installUpdate);
  const restartForUpdate = useAppStore((s) => s.restartForUpdate);
  const dismissUpdateBanner = useAppStore((s) => s.dismissUpdateBanner);

  if (phase !== "downloading" && phase !== "available" && phase !== "installed") return null;
  if (phase === "available" && version === dismissed) return null;

  const percent = progress === null ? null : Math.round(progress * 100);
  return (
    <div
      role="status"
      aria-live="polite"
      className="flex w-full items-center gap-3 border-b border-hairline bg-accent-tint px-4 py-1.5 text-[12.5px] text-ink"
    >
      <span className="inline-block size-1.5 shrink-0 rounded-full bg-accent" />
      {phase === "downloading" && (
        <>
          <span>{percent === null ? "Downloading update…" : `Downloading update… ${percent}%`}</span>
          {percent !== null && (
            <div className="h-1 w-full max-w-[180px] overflow-hidden rounded-full bg-raised">
              <div className="h-full bg-accent" style={{ width: `${percent}%` }} />
            </div>
          )}
        </>
      )}
      {phase === "installed" && (
        <>
          <span>MCP Korvane v{version} installed — restart to finish</span>
          <span className="flex-1" />
          <button type="button" className={accentButton} onClick={() => void restartForUpdate()}>
            Restart now
          </button>
        </>
      )}
      {phase === "available" && (
        <>
          <span>MCP Korvane v{version} is available</span>
          <button
            type="button"
            className="text-accent underline-offset-2 hover:underline"
            onClick={() => void useAppStore.getState().openExternal(AppLinks.changelog)}
          >
            What's new
          </button>
          <span className="flex-1" />
          <button type="button" className={accentButton} onClick={() => void installUpdate()}>
            Install &amp; restart
          </button>
          <button
            type="button"
            aria-label="Dismiss update notification"
            className="size-6 rounded-md text-body hover:bg-raised"
            onClick={dismissUpdateBanner}
          >
            ×
          </button>
        </>
      )}
    </div>
  );
}
