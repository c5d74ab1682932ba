// A one-line summary of a saved arguments text, for lists where the full JSON would not fit.

export function savedInputSummary(argsJson: string): string {
  let value: unknown;
  try {
    value = JSON.parse(argsJson);
  } catch {
    return "(json)";
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return "(json)";
  const names = Object.keys(value);
  if (names.length === 0) return "(no args)";
  const shown = names.slice(0, 3).join(", ");
  return names.length > 3 ? `${shown} +${names.length - 3}` : shown;
}
