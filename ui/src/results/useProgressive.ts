// Large views draw their first part at once and the rest in later tasks, a part at a time, so a
// keystroke or a new answer is never held up by drawing everything.
import { useEffect, useState } from "react";

/** A count that starts at `first` and grows by `step` in a later task until it reaches `total`;
 * it starts again at `first` whenever `key` changes. */
export function useProgressive(total: number, key: unknown, first: number, step: number): number {
  const [state, setState] = useState({ key, count: first });
  let count = state.count;
  if (!Object.is(state.key, key)) {
    count = first;
    setState({ key, count: first });
  }
  useEffect(() => {
    if (count >= total) return;
    const timer = setTimeout(() => setState((now) => (Object.is(now.key, key) ? { key, count: now.count + step } : now)), 0);
    return () => clearTimeout(timer);
  }, [count, total, key, step]);
  return Math.min(count, total);
}
