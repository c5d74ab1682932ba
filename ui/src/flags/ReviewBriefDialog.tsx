// The review brief: every flag as Markdown, to copy for whoever changes the servers.
import { useEffect, useMemo, useRef, useState } from "react";
import { Button, Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../components/controls";
import { useAppStore } from "../store/appStore";
import { briefSummary, buildReviewBrief } from "./reviewBrief";

/** How long "Copy markdown" reads "Copied ✓". */
export const BRIEF_COPIED_MS = 1500;

function BriefBody({ onOpenChange }: { onOpenChange: (open: boolean) => void }) {
  const servers = useAppStore((s) => s.servers);
  const catalogs = useAppStore((s) => s.catalogs);
  const flags = useAppStore((s) => s.flags);
  const clearAllFlags = useAppStore((s) => s.clearAllFlags);
  const brief = useMemo(() => buildReviewBrief(servers, catalogs, flags), [servers, catalogs, flags]);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = () => {
    const count = flags.length;
    navigator.clipboard.writeText(brief).then(
      () => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), BRIEF_COPIED_MS);
        void useAppStore.getState().trackEvent("brief_exported", count);
      },
      () => undefined,
    );
  };

  return (
    <>
      <DialogHeader>
        <DialogTitle>Review brief</DialogTitle>
        <DialogDescription>{briefSummary(flags)}</DialogDescription>
      </DialogHeader>
      <div className="flex flex-wrap gap-2">
        {flags.length > 0 && (
          <Button
            variant="destructive"
            size="sm"
            onClick={() => {
              void clearAllFlags();
              onOpenChange(false);
            }}
          >
            Clear all flags
          </Button>
        )}
        <Button size="sm" onClick={copy}>
          {copied ? "Copied ✓" : "Copy markdown"}
        </Button>
        <Button variant="outline" size="sm" onClick={() => onOpenChange(false)}>
          Close
        </Button>
      </div>
      <pre
        data-testid="brief-markdown"
        className="m-0 max-h-[55vh] overflow-auto whitespace-pre-wrap break-words rounded border border-hairline bg-field p-3 font-mono text-[12px] select-text"
      >
        {brief}
      </pre>
    </>
  );
}

export function ReviewBriefDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent showCloseButton={false} className="sm:max-w-[760px]">
        {open && <BriefBody onOpenChange={onOpenChange} />}
      </DialogContent>
    </Dialog>
  );
}
