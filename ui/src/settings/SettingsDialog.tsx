import { useEffect, useState, type ComponentType } from "react";
import { Button, cn, Dialog, DialogContent, DialogTitle } from "../components/controls";
import type { SettingsTab } from "../store/appStore";
import { AboutTab } from "./AboutTab";
import { AppearanceTab } from "./AppearanceTab";
import { GeneralTab } from "./GeneralTab";
import { PrivacyTab } from "./PrivacyTab";
import { SupportTab } from "./SupportTab";
import { UpdatesTab } from "./UpdatesTab";

const TABS: { name: SettingsTab; page: ComponentType }[] = [
  { name: "General", page: GeneralTab },
  { name: "Appearance", page: AppearanceTab },
  { name: "Application updates", page: UpdatesTab },
  { name: "Privacy", page: PrivacyTab },
  { name: "Support", page: SupportTab },
  { name: "About", page: AboutTab },
];

const DEFAULT_TAB: SettingsTab = "Appearance";

export interface SettingsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  initialTab?: SettingsTab;
}

export function SettingsDialog({ open, onOpenChange, initialTab }: SettingsDialogProps) {
  const startTab = initialTab ?? DEFAULT_TAB;
  const [tab, setTab] = useState<SettingsTab>(startTab);
  // Every opening starts on the asked-for tab, whatever was chosen last time.
  useEffect(() => {
    if (open) setTab(startTab);
  }, [open, startTab]);
  const Page = (TABS.find((entry) => entry.name === tab) ?? TABS[1]).page;

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent showCloseButton={false} aria-describedby={undefined} className="gap-0 p-0 sm:max-w-[640px]">
        <div className="flex items-center justify-between border-b border-hairline px-4 py-3">
          <DialogTitle>Settings</DialogTitle>
          <Button variant="ghost" size="sm" onClick={() => onOpenChange(false)}>
            Close
          </Button>
        </div>
        {/* One height for every tab (room for the tallest page, within 70 % of the window), so the
            centred dialog keeps its place when the tab changes; a longer page scrolls. */}
        <div className="flex h-[min(70vh,34rem)] min-h-[340px]">
          <nav aria-label="Settings tabs" className="w-[178px] shrink-0 border-r border-hairline p-2">
            {TABS.map((entry) => (
              <button
                key={entry.name}
                type="button"
                aria-current={entry.name === tab ? "page" : undefined}
                onClick={() => setTab(entry.name)}
                className={cn(
                  "block w-full rounded-md px-2.5 py-1.5 text-left text-sm",
                  entry.name === tab ? "bg-accent-tint font-medium text-accent" : "text-body hover:bg-surface-2",
                )}
              >
                {entry.name}
              </button>
            ))}
          </nav>
          <div className="min-w-0 flex-1 overflow-y-auto p-4">
            <Page key={tab} />
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
