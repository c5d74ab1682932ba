// Failures while drawing are caught and reported once. The top-level boundary is the last line of
// defence and replaces the window by a notice; a card's own boundary keeps the failure in that card,
// so one bad answer or schema leaves the rest of the window working.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { useAppStore } from "../store/appStore";

interface Props {
  children: ReactNode;
  /** What stands in for the children after a failure; the window-wide notice when absent. */
  fallback?: (message: string) => ReactNode;
  /** A new value draws the children again (a new result, another mode). */
  resetKey?: unknown;
}

interface State {
  failed: boolean;
  message: string;
  resetKey: unknown;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { failed: false, message: "", resetKey: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { failed: true, message: errorText(error) };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (Object.is(props.resetKey, state.resetKey)) return null;
    return { failed: false, message: "", resetKey: props.resetKey };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    const message =
      error instanceof Error ? `${error.message}\n${error.stack ?? ""}` : `${String(error)}\n`;
    void useAppStore.getState().reportFrontendError(message, info.componentStack || null, null);
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    if (this.props.fallback) return this.props.fallback(this.state.message);
    return (
      <div role="alert" className="flex h-full w-full flex-col items-center justify-center gap-2 text-center">
        <div className="text-[18px] font-medium">Something went wrong.</div>
        <div className="text-[14px] opacity-70">The error was reported. Try reloading the window.</div>
      </div>
    );
  }
}

/** One card's boundary: a failure shows a short notice in the card's place and nowhere else. */
export function CardBoundary({ children, resetKey }: { children: ReactNode; resetKey?: unknown }) {
  return (
    <ErrorBoundary
      resetKey={resetKey}
      fallback={(message) => (
        <div
          role="alert"
          data-testid="card-failed"
          className="rounded-[11px] border border-danger bg-danger-tint px-3.5 py-2.5 text-[12.5px] text-danger"
        >
          <div className="font-medium">This part could not be drawn; the error was reported.</div>
          <div className="mt-1 font-mono text-[11.5px] wrap-anywhere whitespace-pre-wrap select-text">{message}</div>
        </div>
      )}
    >
      {children}
    </ErrorBoundary>
  );
}
