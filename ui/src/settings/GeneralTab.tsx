import { useAppStore } from "../store/appStore";
import { PageHeading, SectionLabel, SwitchRow } from "./SettingsParts";

export function GeneralTab() {
  const reconnect = useAppStore((s) => s.uiPrefs.reconnectOnLaunch);
  const setUiPrefs = useAppStore((s) => s.setUiPrefs);
  return (
    <div>
      <PageHeading title="General" text="How MCP Korvane behaves on startup." />
      <SectionLabel>Startup</SectionLabel>
      <SwitchRow
        title="Reconnect on launch"
        line="Restore connected servers and the proxy when MCP Korvane starts."
        on={reconnect}
        onChange={() => setUiPrefs({ reconnectOnLaunch: !reconnect })}
      />
    </div>
  );
}
