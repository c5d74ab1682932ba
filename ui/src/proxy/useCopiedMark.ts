import { useCallback, useEffect, useRef, useState } from "react";

/** Which key was just copied; the mark lasts `ms` and a later copy takes it over. */
export function useCopiedMark<K>(ms = 1200): [K | null, (key: K) => void] {
  const [copied, setCopied] = useState<K | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const mark = useCallback(
    (key: K) => {
      if (timer.current) clearTimeout(timer.current);
      setCopied(key);
      timer.current = setTimeout(() => setCopied(null), ms);
    },
    [ms],
  );
  return [copied, mark];
}
