// The rows of a long list that a scrolling box shows: a large answer is drawn (and its find
// highlighted) only where the reader is looking, so neither a keystroke nor the first draw waits
// for a whole megabyte of text or forty thousand table rows.
import { useLayoutEffect, useRef, useState, type RefObject, type UIEvent } from "react";

/** Rows drawn above and below the box's visible part, so a quick scroll shows no gap. */
const OVERSCAN_ROWS = 40;
/** Taken when the box cannot be measured yet (or never, as in a page without layout). */
const FALLBACK_BOX_PX = 640;

export interface VisibleRows {
  boxRef: RefObject<HTMLDivElement | null>;
  probeRef: RefObject<HTMLElement | null>;
  rowPx: number;
  first: number;
  last: number;
  onScroll: (event: UIEvent<HTMLDivElement>) => void;
}

/** `fallbackRowPx` stands in until a row drawn in `probeRef` has been measured. */
export function useVisibleRows(count: number, fallbackRowPx: number): VisibleRows {
  const boxRef = useRef<HTMLDivElement | null>(null);
  const probeRef = useRef<HTMLElement | null>(null);
  const [rowPx, setRowPx] = useState(fallbackRowPx);
  const [scrollTop, setScrollTop] = useState(0);
  const [boxPx, setBoxPx] = useState(FALLBACK_BOX_PX);

  useLayoutEffect(() => {
    const measured = probeRef.current?.getBoundingClientRect().height ?? 0;
    if (measured > 0 && Math.abs(measured - rowPx) > 0.01) setRowPx(measured);
    const box = boxRef.current?.clientHeight ?? 0;
    if (box > 0 && box !== boxPx) setBoxPx(box);
  });

  // A scroll position past the end (the box shrank, the text got shorter) still shows the last rows.
  const fits = Math.ceil(boxPx / rowPx);
  const first = Math.max(0, Math.min(Math.floor(scrollTop / rowPx), count - fits) - OVERSCAN_ROWS);
  const last = Math.min(count, Math.max(Math.ceil((scrollTop + boxPx) / rowPx), fits) + OVERSCAN_ROWS);
  return { boxRef, probeRef, rowPx, first, last, onScroll: (event) => setScrollTop(event.currentTarget.scrollTop) };
}
