// The small pieces every item view shares: the URI card, the run's progress, and its outcome.
import type { RunProgress } from "../bridge/types";
import { ResultCard } from "../results/ResultCard";
import { CardBoundary } from "../components/ErrorBoundary";
import { useAppStore } from "../store/appStore";

export function UriCard({ label, text, mimeType }: { label: string; text: string; mimeType?: string }) {
  return (
    <div className="flex items-start gap-3 rounded-[11px] border border-hairline bg-surface px-3.5 py-2.5">
      <div className="min-w-0 flex-1">
        <div className="text-[10.5px] font-semibold tracking-wide text-warn uppercase">{label}</div>
        <div data-testid="uri-text" className="mt-0.5 font-mono text-[12.5px] break-all text-accent select-text">
          {text}
        </div>
      </div>
      {mimeType && <span className="shrink-0 rounded bg-raised px-1.5 font-mono text-[10.5px] text-dim">{mimeType}</span>}
    </div>
  );
}

export function Spinner() {
  return (
    <span
      aria-hidden="true"
      className="inline-block size-3 animate-spin rounded-full border-2 border-current border-t-transparent"
    />
  );
}

export function RunProgressBar({ progress }: { progress: RunProgress }) {
  const { total, message } = progress;
  const measured = total !== undefined && total > 0;
  const width = measured ? Math.min(100, (progress.progress / total) * 100) : 100;
  return (
    <div className="max-w-[620px]">
      <div className="h-1 overflow-hidden rounded-full bg-raised">
        <div
          data-testid="run-progress-bar"
          className={`h-full rounded-full bg-accent ${measured ? "" : "animate-pulse"}`}
          style={{ width: `${width}%` }}
        />
      </div>
      {message && <p className="mt-1 font-mono text-[11px] text-dim">{message}</p>}
    </div>
  );
}

/** The active run's progress bar, while the core has reported any. */
export function ActiveRunProgress() {
  const progress = useAppStore((s) => (s.activeRunToken ? s.progress[s.activeRunToken] : undefined));
  return progress ? <RunProgressBar progress={progress} /> : null;
}

export function RunErrorBox({ text }: { text: string }) {
  return (
    <div
      role="alert"
      data-testid="run-error"
      className="rounded-[11px] border border-danger bg-danger-tint px-3.5 py-2.5 font-mono text-[12.5px] wrap-anywhere whitespace-pre-wrap text-danger select-text"
    >
      {text}
    </div>
  );
}

export function ResultArea() {
  const result = useAppStore((s) => s.result);
  const resultError = useAppStore((s) => s.resultError);
  if (resultError !== null) return <RunErrorBox text={resultError} />;
  if (result === null) return null;
  return (
    <CardBoundary resetKey={result}>
      <ResultCard result={result} />
    </CardBoundary>
  );
}
