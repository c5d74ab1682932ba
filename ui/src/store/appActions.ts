// What screens ask of the program itself rather than of a server: links opened in the system's
// browser, error and usage reports, and the facts shown in the settings. None changes the store.
import { BackendApi } from "../bridge/backendApi";
import type { AppInfo } from "../bridge/types";

export interface AppActions {
  /** Opens a mail, telephone or web address in the system's default program; failures are ignored. */
  openExternal(url: string): Promise<void>;
  /** Sends a front-end failure to the core's error report; failures are ignored. */
  reportFrontendError(message: string, source?: string | null, line?: number | null): Promise<void>;
  /** Counts a use of a feature; failures are ignored. */
  trackEvent(event: string, count?: number | null): Promise<void>;
  readAppInfo(): Promise<AppInfo>;
  /** The recent log lines, already scrubbed by the core; "" when they cannot be read. */
  readLogTail(): Promise<string>;
}

export function createAppActions(): AppActions {
  return {
    openExternal: (url) => BackendApi.openExternal(url),
    reportFrontendError: (message, source, line) => BackendApi.reportFrontendError(message, source, line),
    trackEvent: (event, count) => BackendApi.trackEvent(event, count),
    readAppInfo: () => BackendApi.appInfo(),
    readLogTail: () => BackendApi.diagnosticsLogTail(),
  };
}
