import appIcon from "../assets/appicon.png";
import { AppLinks } from "../bridge/appLinks";
import { Button } from "../components/controls";
import { useAppStore } from "../store/appStore";
import { useAppInfo } from "./useAppInfo";

export function AboutTab() {
  const info = useAppInfo();
  const openExternal = useAppStore((s) => s.openExternal);
  return (
    <div className="flex flex-col items-center gap-2 py-6 text-center">
      <img src={appIcon} alt="" width={64} height={64} className="size-16 rounded-2xl shadow-lg" />
      <div data-testid="about-wordmark" className="mt-2 text-lg font-semibold text-ink">
        MCP Korvane
      </div>
      <div className="text-sm text-dim">{info ? `Version ${info.version}` : ""}</div>
      <div className="text-sm text-body">
        Made by <strong>Velmora</strong>
      </div>
      <div className="mt-3 flex gap-2">
        <Button variant="outline" size="sm" onClick={() => openExternal(AppLinks.website)}>
          Website
        </Button>
        <Button variant="outline" size="sm" onClick={() => openExternal(AppLinks.changelog)}>
          Changelog
        </Button>
      </div>
    </div>
  );
}
