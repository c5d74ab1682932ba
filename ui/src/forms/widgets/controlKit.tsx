// Stand-ins for the shared control kit (button, single-line field) until the
// shell's own kit is in place; same data-slot marks and the text-field attributes.
import type { ButtonHTMLAttributes, InputHTMLAttributes } from "react";

export const textFieldAttributes = { autoCapitalize: "off", autoCorrect: "off", spellCheck: false } as const;

export function Button({ className = "", type = "button", ...props }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return <button data-slot="button" type={type} className={`inline-flex items-center justify-center rounded-md ${className}`} {...props} />;
}

export function Input({ className = "", ...props }: InputHTMLAttributes<HTMLInputElement>) {
  return <input data-slot="input" {...textFieldAttributes} className={`w-full rounded-md border ${className}`} {...props} />;
}
