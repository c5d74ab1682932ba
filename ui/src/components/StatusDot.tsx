import type { ServerStatus } from "../bridge/types";
import { statusDotColour } from "../lib/catalogKinds";

export function StatusDot({ status, className = "" }: { status: ServerStatus; className?: string }) {
  return (
    <span
      aria-hidden="true"
      data-status={status}
      className={`inline-block size-2 shrink-0 rounded-full ${className}`}
      style={{ background: statusDotColour(status) }}
    />
  );
}
