// The texts that stand for an enum's entries in the form's values. An entry's own text form is its
// key unless another entry writes the same (the number 1 and the text "1"): those entries are told
// apart by their JSON forms, so a chosen or recalled entry keeps its JSON type.
import { compactJson, scalarText } from "./json";

export type EnumEntry = string | number | boolean;

export function enumKeys(values: readonly EnumEntry[]): string[] {
  const texts = values.map(scalarText);
  const keys = values.map((entry, i) => (texts.indexOf(texts[i]) === texts.lastIndexOf(texts[i]) ? texts[i] : compactJson(entry)));
  // A key can still clash with an entry whose own text happens to be another's JSON form.
  return keys.map((key, i) => (keys.indexOf(key) === i ? key : `${key} (${i + 1})`));
}

/** The key of the entry identical to the value (same JSON type and value), if any. */
export function enumKeyOf(values: readonly EnumEntry[], value: unknown): string | undefined {
  const at = values.findIndex((entry) => entry === value);
  return at < 0 ? undefined : enumKeys(values)[at];
}

/** The entry a form text stands for: by key first, then by the first entry written as that text. */
export function enumEntryFor(values: readonly EnumEntry[], text: string): EnumEntry | undefined {
  const at = enumKeys(values).indexOf(text);
  if (at >= 0) return values[at];
  return values.find((entry) => scalarText(entry) === text);
}
