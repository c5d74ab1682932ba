export function RequiredBadge() {
  return (
    <span className="rounded-sm border border-ok/30 bg-ok-tint px-1 font-mono text-[9.5px] font-medium text-ok">required</span>
  );
}

export function SchemaIcon({ className = "" }: { className?: string }) {
  return (
    <span
      aria-hidden="true"
      className={`inline-flex size-[11px] shrink-0 items-center justify-center rounded-full border-[1.5px] border-current ${className}`}
    >
      <span className="size-[3px] rounded-full bg-current" />
    </span>
  );
}
