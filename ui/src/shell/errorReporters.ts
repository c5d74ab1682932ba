// Page-wide reporters: uncaught errors and unhandled rejections go to the core's error report.
import { useAppStore } from "../store/appStore";

/** An error's message with its stack on the next line (empty when it has none). */
export function messageWithStack(error: Error): string {
  return `${error.message}\n${error.stack ?? ""}`;
}

export function reportErrorEvent(event: ErrorEvent): void {
  const carried: { stack?: unknown } | null | undefined = event.error;
  const message =
    carried != null && typeof carried === "object"
      ? `${event.message}\n${typeof carried.stack === "string" ? carried.stack : ""}`
      : event.message;
  void useAppStore.getState().reportFrontendError(message, event.filename || null, event.lineno);
}

export function reportRejection(event: PromiseRejectionEvent): void {
  const reason: unknown = event.reason;
  const message = reason instanceof Error ? messageWithStack(reason) : `Unhandled rejection: ${String(reason)}`;
  void useAppStore.getState().reportFrontendError(message, null, null);
}

/** Installs both reporters; returns the function that removes them. */
export function installErrorReporters(): () => void {
  window.addEventListener("error", reportErrorEvent);
  window.addEventListener("unhandledrejection", reportRejection);
  return () => {
    window.removeEventListener("error", reportErrorEvent);
    window.removeEventListener("unhandledrejection", reportRejection);
  };
}
