// The JSON editor's status line and whether its text may be run.
import { hasOptionalPlaceholder, hasRequiredPlaceholder, isValidJson } from "../forms";

export type StatusTone = "ok" | "warn" | "danger";

export interface JsonStatus {
  tone: StatusTone;
  text: string;
  runnable: boolean;
}

export function jsonStatus(text: string): JsonStatus {
  if (!isValidJson(text)) return { tone: "danger", text: "Invalid JSON — fix before running", runnable: false };
  if (hasRequiredPlaceholder(text)) {
    return { tone: "warn", text: 'Replace the "<required>" placeholders before running', runnable: false };
  }
  if (hasOptionalPlaceholder(text)) {
    return { tone: "ok", text: "Valid · unfilled optional fields are omitted", runnable: true };
  }
  return { tone: "ok", text: "Valid · sent as the call arguments", runnable: true };
}

export const INVALID_FOR_SAVE = "Invalid JSON — fix before saving";
