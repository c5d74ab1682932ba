import type { ComponentProps } from "react";
import { cn } from "./cn";
import { textFieldAttributes } from "./textFieldAttributes";

/** Look shared by the single-line field and the text area. */
export const FIELD_CLASSES =
  "w-full min-w-0 rounded-md border border-input bg-transparent px-2.5 text-base md:text-sm outline-none " +
  "transition-[color,box-shadow] placeholder:text-muted-foreground dark:bg-input/30 " +
  "focus-visible:ring-[3px] focus-visible:ring-ring/50 focus-visible:border-ring " +
  "aria-invalid:border-destructive aria-invalid:ring-destructive/20 dark:aria-invalid:ring-destructive/40 " +
  "disabled:pointer-events-none disabled:cursor-not-allowed disabled:opacity-50";

export function Input({ className, type, ...props }: ComponentProps<"input">) {
  return (
    <input
      type={type}
      data-slot="input"
      {...textFieldAttributes}
      className={cn(FIELD_CLASSES, "h-8 py-1", className)}
      {...props}
    />
  );
}
