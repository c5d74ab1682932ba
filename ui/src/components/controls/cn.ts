import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/** Joins class names; a caller's utility classes win over the control's own. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
