// Show / hide eye and the running badge, shared by the proxy panel and the proxy inspector.
export function EyeIcon({ crossed }: { crossed: boolean }) {
  return (
    <svg aria-hidden="true" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2">
      <path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12Z" />
      <circle cx="12" cy="12" r="3" />
      {crossed && <path d="M3 3l18 18" />}
    </svg>
  );
}

export function RunBadge({ running }: { running: boolean }) {
  return (
    <span className={`rounded-full px-2 py-0.5 text-[10.5px] font-medium ${running ? "bg-ok-tint text-ok" : "bg-raised text-dim"}`}>
      {running ? "Running" : "Stopped"}
    </span>
  );
}
