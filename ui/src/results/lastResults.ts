// Views of a large answer (its type, its table, its indented form) are worked out once per text,
// not once per view and keystroke.

/** A small cache of the last few results of a costly function of one text (a 1 MB answer is parsed
 * and written again once, not once per view and keystroke). */
export function lastResults<T>(compute: (text: string) => T, size = 4): (text: string) => T {
  const cache = new Map<string, T>();
  return (text) => {
    if (cache.has(text)) return cache.get(text)!;
    const value = compute(text);
    cache.set(text, value);
    if (cache.size > size) cache.delete(cache.keys().next().value!);
    return value;
  };
}
