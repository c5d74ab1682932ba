// The building blocks every settings page shares: its heading, section labels and switch rows.
import type { ReactNode } from "react";
import { ToggleSwitch } from "../components/controls";

export function PageHeading({ title, text }: { title: string; text: string }) {
  return (
    <div className="mb-4">
      <h2 className="text-base font-semibold text-ink">{title}</h2>
      <p className="mt-1 text-sm text-dim">{text}</p>
    </div>
  );
}

export function SectionLabel({ children, action }: { children: ReactNode; action?: ReactNode }) {
  return (
    <div className="mt-4 mb-2 flex items-center justify-between">
      <span className="text-xs font-semibold tracking-wide text-dim uppercase">{children}</span>
      {action}
    </div>
  );
}

/** A titled row with its explaining line and a switch showing the setting. */
export function SwitchRow(props: { title: string; line: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <div className="flex items-center justify-between gap-4 rounded-lg border border-hairline bg-surface px-3 py-2.5">
      <div className="min-w-0">
        <div className="text-sm font-medium text-ink">{props.title}</div>
        <div className="text-xs text-dim">{props.line}</div>
      </div>
      <ToggleSwitch name={props.title} on={props.on} onChange={props.onChange} />
    </div>
  );
}
