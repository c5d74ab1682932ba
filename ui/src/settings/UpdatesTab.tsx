import { AppLinks } from "../bridge/appLinks";
import type { UpdateStatus } from "../bridge/types";
import { Button } from "../components/controls";
import { BrandTile } from "../lib/BrandTile";
import { useAppStore } from "../store/appStore";
import { SwitchRow, PageHeading } from "./SettingsParts";
import { useAppInfo } from "./useAppInfo";

export function phaseText({ phase, version, progress }: UpdateStatus): string {
  switch (phase) {
    case "checking":
      return "Checking…";
    case "up-to-date":
      return "You're on the latest version.";
    case "available":
      return `Version ${version ?? ""} available.`;
    case "downloading":
      return progress == null ? "Downloading…" : `Downloading… ${Math.round(progress * 100)}%`;
    case "installed":
      return "Update installed — restart to finish.";
    case "error":
      return "Couldn't check for updates. Try again later.";
    default:
      return "";
  }
}

function phaseBadge({ phase, version }: UpdateStatus): string | null {
  if (phase === "available" || phase === "downloading") return version ? `v${version} available` : "Update available";
  if (phase === "up-to-date") return "Up to date";
  return null;
}

function UpdateAction({ status }: { status: UpdateStatus }) {
  const installUpdate = useAppStore((s) => s.installUpdate);
  const restartForUpdate = useAppStore((s) => s.restartForUpdate);
  const checkForUpdate = useAppStore((s) => s.checkForUpdate);
  if (status.phase === "available") return <Button size="sm" onClick={() => void installUpdate()}>Install & restart</Button>;
  if (status.phase === "installed") return <Button size="sm" onClick={() => void restartForUpdate()}>Restart now</Button>;
  const busy = status.phase === "checking" || status.phase === "downloading";
  return (
    <Button size="sm" disabled={busy} onClick={() => void checkForUpdate({ silent: false })}>
      {status.phase === "checking" ? "Checking…" : "Check for updates"}
    </Button>
  );
}

export function UpdatesTab() {
  const info = useAppInfo();
  const status = useAppStore((s) => s.updateStatus);
  const autoUpdate = useAppStore((s) => s.uiPrefs.autoUpdate);
  const setUiPrefs = useAppStore((s) => s.setUiPrefs);
  const openExternal = useAppStore((s) => s.openExternal);
  const badge = phaseBadge(status);
  return (
    <div className="flex flex-col gap-3">
      <PageHeading
        title="Application updates"
        text="Keep MCP Korvane current with the latest protocol support and inspector features."
      />
      <div className="flex items-center gap-3 rounded-lg border border-hairline bg-surface px-3 py-2.5">
        <BrandTile size={38} />
        <div className="min-w-0 flex-1">
          <div className="text-sm font-medium text-ink">
            MCP Korvane {info ? `v${info.version}` : ""}
          </div>
          <div className="text-xs text-dim">{info ? `${info.platform} · ${info.arch}` : ""}</div>
        </div>
        {badge && <span className="rounded-full bg-accent-tint px-2 py-0.5 text-xs text-accent">{badge}</span>}
      </div>
      <SwitchRow
        title="Automatic updates"
        line="Check for updates on launch and let you install with one click."
        on={autoUpdate}
        onChange={() => setUiPrefs({ autoUpdate: !autoUpdate })}
      />
      <div className="flex items-center gap-3">
        <UpdateAction status={status} />
        <span className="text-xs text-dim">{phaseText(status)}</span>
      </div>
      <div>
        <Button variant="outline" size="sm" onClick={() => openExternal(AppLinks.changelog)}>
          Changelog
        </Button>
      </div>
    </div>
  );
}
