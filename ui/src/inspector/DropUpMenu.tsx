// A small button whose menu opens upward, aligned to its right edge.
import { useCallback, useRef, useState } from "react";
import { useDismiss } from "../components/useDismiss";

export interface DropUpEntry {
  label: string;
  testId: string;
  run: () => void;
}

export function DropUpMenu({ label, testId, entries }: { label: string; testId: string; entries: DropUpEntry[] }) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(root, open, close);
  return (
    <div ref={root} className="relative">
      <button
        type="button"
        data-testid={testId}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
        className="rounded-md border border-hairline px-2 py-0.5 font-mono text-[11px] text-body hover:bg-raised"
      >
        {label} ▴
      </button>
      {open && (
        <div
          role="menu"
          className="absolute right-0 bottom-full z-20 mb-1 min-w-[148px] rounded-[9px] border border-hairline bg-surface py-1 shadow-lg"
        >
          {entries.map((entry) => (
            <button
              key={entry.testId}
              type="button"
              role="menuitem"
              data-testid={entry.testId}
              onClick={() => {
                entry.run();
                setOpen(false);
              }}
              className="block w-full px-3 py-1 text-left text-[12px] text-ink hover:bg-raised"
            >
              {entry.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
