// The "⌕" text field of the flow list's filter and the detail's find bar, with its count at the right.
import type { KeyboardEvent, ReactNode } from "react";
import { textFieldAttributes } from "../components/controls";

interface Props {
  testId: string;
  placeholder: string;
  value: string;
  onChange: (text: string) => void;
  onKeyDown?: (event: KeyboardEvent) => void;
  className: string;
  children?: ReactNode;
}

export function FindField({ testId, placeholder, value, onChange, onKeyDown, className, children }: Props) {
  return (
    <div className={`flex items-center gap-2 ${className}`}>
      <span aria-hidden="true" className="text-dim">
        ⌕
      </span>
      <input
        data-testid={testId}
        {...textFieldAttributes}
        value={value}
        placeholder={placeholder}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={onKeyDown}
        className="min-w-0 flex-1 bg-transparent text-[12px] text-ink outline-none placeholder:text-dim"
      />
      {children}
    </div>
  );
}
