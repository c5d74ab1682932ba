import type { ComponentProps } from "react";
import { cn } from "./cn";
import { FIELD_CLASSES } from "./input";
import { textFieldAttributes } from "./textFieldAttributes";

export function Textarea({ className, ...props }: ComponentProps<"textarea">) {
  return (
    <textarea
      data-slot="textarea"
      {...textFieldAttributes}
      className={cn(FIELD_CLASSES, "field-sizing-content flex min-h-16 py-2", className)}
      {...props}
    />
  );
}
