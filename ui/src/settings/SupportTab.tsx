import { AppLinks, type AppLinkKey } from "../bridge/appLinks";
import { Button } from "../components/controls";
import { useAppStore } from "../store/appStore";
import { diagnosticsText } from "./diagnostics";
import { PageHeading } from "./SettingsParts";
import { useAppInfo } from "./useAppInfo";
import { useCopyText } from "./useCopyText";

const HELP_LINKS: { title: string; line: string; link: AppLinkKey }[] = [
  { title: "Documentation", line: "Guides and protocol reference", link: "docs" },
  { title: "Contact support", line: "Email the team directly", link: "supportMail" },
  { title: "Report an issue", line: "File a bug or request a feature", link: "issues" },
];

export function SupportTab() {
  const info = useAppInfo();
  const { copied, copy } = useCopyText();
  const openExternal = useAppStore((s) => s.openExternal);

  async function copyDiagnostics() {
    if (!info) return;
    const serverCount = useAppStore.getState().servers.length;
    const tail = await useAppStore.getState().readLogTail();
    await copy(diagnosticsText(info, serverCount, tail));
  }

  return (
    <div>
      <PageHeading title="Support" text="Documentation, shortcuts, and ways to reach the team." />
      <div className="flex flex-col gap-2">
        {HELP_LINKS.map((entry) => (
          <button
            key={entry.link}
            type="button"
            onClick={() => openExternal(AppLinks[entry.link])}
            className="flex w-full items-center justify-between rounded-lg border border-hairline bg-surface px-3 py-2.5 text-left hover:bg-surface-2"
          >
            <span>
              <span className="block text-sm font-medium text-ink">{entry.title}</span>
              <span className="block text-xs text-dim">{entry.line}</span>
            </span>
            <span aria-hidden="true" className="text-dim">
              ›
            </span>
          </button>
        ))}
      </div>
      <Button variant="outline" size="sm" className="mt-4" disabled={!info} onClick={() => void copyDiagnostics()}>
        {copied ? "Copied ✓" : "Copy diagnostics"}
      </Button>
    </div>
  );
}
