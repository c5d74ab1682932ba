import { AppLinks } from "../bridge/appLinks";
import { Button } from "../components/controls";
import { useAppStore } from "../store/appStore";
import { PageHeading, SwitchRow } from "./SettingsParts";

export function PrivacyTab() {
  const crashReports = useAppStore((s) => s.uiPrefs.crashReports);
  const analytics = useAppStore((s) => s.uiPrefs.analytics);
  const setUiPrefs = useAppStore((s) => s.setUiPrefs);
  const openExternal = useAppStore((s) => s.openExternal);
  return (
    <div className="flex flex-col gap-2">
      <PageHeading
        title="Privacy"
        text="MCP Korvane is private by default. Everything below is opt-in or scrubbed, sent only from the app — never from the inspector view."
      />
      <SwitchRow
        title="Crash reports"
        line="Send scrubbed crash reports to help fix bugs. EU-hosted — never your servers, inputs, or results."
        on={crashReports}
        onChange={() => setUiPrefs({ crashReports: !crashReports })}
      />
      <SwitchRow
        title="Product analytics"
        line="Share anonymous, aggregate feature-usage events. Off by default."
        on={analytics}
        onChange={() => setUiPrefs({ analytics: !analytics })}
      />
      <div className="mt-2 rounded-lg bg-surface-2 px-3 py-2.5 text-xs text-body">
        <div className="mb-1 font-semibold text-ink">What we send — and never send</div>
        <p>
          We send anonymous app version, platform, and scrubbed error traces. We never send your server names or
          URLs, tool inputs or results, headers, tokens, or file paths. Analytics are aggregate feature counts only —
          no session replay, ever.
        </p>
        <Button variant="link" size="xs" className="mt-1 px-0" onClick={() => openExternal(AppLinks.privacy)}>
          What we send →
        </Button>
      </div>
    </div>
  );
}
