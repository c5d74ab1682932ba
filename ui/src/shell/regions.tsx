// Where the screens of the window go. Each region renders its screen once that screen exists;
// until then it is an empty, correctly sized place in the layout.
import { ReviewBriefDialog } from "../flags/ReviewBriefDialog";
import { Inspector } from "../inspector/Inspector";
import { Explorer } from "../servers/Explorer";
import { SettingsDialog } from "../settings/SettingsDialog";
import type { SettingsTab } from "../store/appStore";
import { ServerRail } from "../servers/ServerRail";

/** Server rail and catalog explorer (the explorer shows the proxy panel while the proxy view is open). */
export function RailAndExplorerRegion() {
  return (
    <div data-region="rail-explorer" className="flex h-full min-h-0 shrink-0">
      <ServerRail />
      <Explorer />
    </div>
  );
}

/** Item inspector: takes the rest of the row. */
export function InspectorRegion() {
  return (
    <div data-region="inspector" className="flex h-full min-h-0 min-w-0 flex-1 bg-inspector">
      <Inspector />
    </div>
  );
}

/** The review brief dialog, opened from the top bar's "Export brief". */
export function ReviewBriefRegion(props: { open: boolean; onOpenChange: (open: boolean) => void }) {
  return <ReviewBriefDialog {...props} />;
}

/** The settings dialog, open while the store says so. */
export function SettingsRegion(props: {
  open: boolean;
  initialTab: SettingsTab | undefined;
  onClose: () => void;
}) {
  return (
    <SettingsDialog
      open={props.open}
      initialTab={props.initialTab}
      onOpenChange={(open) => {
        if (!open) props.onClose();
      }}
    />
  );
}
