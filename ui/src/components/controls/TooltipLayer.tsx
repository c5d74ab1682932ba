// The page's one tooltip, drawn for whichever element `watchTooltipTriggers` picks: under its
// trigger (above it when there is no room below), kept inside the window.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { type ShownTooltip, TOOLTIP_DELAY_MS, watchTooltipTriggers } from "./tooltipTriggers";

const GAP_PX = 6;
const EDGE_PX = 4;

function place(bubble: HTMLElement, trigger: HTMLElement) {
  const anchor = trigger.getBoundingClientRect();
  const width = bubble.offsetWidth;
  const height = bubble.offsetHeight;
  const below = anchor.bottom + GAP_PX;
  const top = below + height > window.innerHeight - EDGE_PX ? anchor.top - GAP_PX - height : below;
  const centred = anchor.left + anchor.width / 2 - width / 2;
  const left = Math.max(EDGE_PX, Math.min(centred, window.innerWidth - width - EDGE_PX));
  bubble.style.top = `${Math.max(EDGE_PX, top)}px`;
  bubble.style.left = `${left}px`;
}

export function TooltipLayer({ delayMs = TOOLTIP_DELAY_MS }: { delayMs?: number }) {
  const [shown, setShown] = useState<ShownTooltip | null>(null);
  const bubble = useRef<HTMLDivElement>(null);

  useEffect(() => watchTooltipTriggers(document, setShown, delayMs), [delayMs]);

  useLayoutEffect(() => {
    if (shown && bubble.current) place(bubble.current, shown.trigger);
  }, [shown]);

  if (!shown) return null;
  return createPortal(
    <div
      ref={bubble}
      role="tooltip"
      data-slot="tooltip"
      className={
        "pointer-events-none fixed z-[100] max-w-80 rounded-md bg-ink-deep px-2 py-1 text-xs " +
        "whitespace-pre-line break-words text-surface shadow-md"
      }
    >
      {shown.text}
    </div>,
    document.body,
  );
}
