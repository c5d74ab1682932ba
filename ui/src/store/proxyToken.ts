// Whether a full access token the window already holds still belongs to a new proxy status.
import type { ProxyStatus } from "../bridge/types";

/** The full token matches the mask when it ends with the mask's visible tail (after the last "…"). */
export function tokenMatchesMask(fullToken: string, mask: string): boolean {
  const cut = mask.lastIndexOf("…");
  const tail = cut < 0 ? mask : mask.slice(cut + 1);
  return tail.length > 0 && fullToken.endsWith(tail);
}

export function keptFullToken(
  fullToken: string | null,
  previous: ProxyStatus | null,
  next: ProxyStatus,
): string | null {
  if (fullToken === null || next.config.auth !== "bearer") return null;
  if (previous !== null && next.tokenMasked === previous.tokenMasked) return fullToken;
  if (next.tokenMasked && tokenMatchesMask(fullToken, next.tokenMasked)) return fullToken;
  return null;
}
