// The last line of defence: a failure while drawing any screen replaces the window by a notice
// and is reported once.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { BackendApi } from "../bridge/backendApi";

interface State {
  failed: boolean;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const message =
      error instanceof Error ? `${error.message}\n${error.stack ?? ""}` : `${String(error)}\n`;
    void BackendApi.reportFrontendError(message, info.componentStack || null, null);
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div role="alert" className="flex h-full w-full flex-col items-center justify-center gap-2 text-center">
        <div className="text-[18px] font-medium">Something went wrong.</div>
        <div className="text-[14px] opacity-70">The error was reported. Try reloading the window.</div>
      </div>
    );
  }
}
