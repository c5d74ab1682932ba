import { hasMember, putMember, type JsonObject, type JsonValue } from "../json";

export interface MapRow {
  id: number;
  key: string;
}

export interface MapRowState {
  rows: MapRow[];
  nextId: number;
}

export function rowsFromKeys(keys: readonly string[]): MapRowState {
  return { rows: keys.map((key, id) => ({ id, key })), nextId: keys.length };
}

function uniqueKeys(rows: readonly MapRow[]): string[] {
  return [...new Set(rows.map((row) => row.key))];
}

/** Brings the rows in line with keys that changed outside the field, keeping row ids where keys stay. */
export function reconcileRows(state: MapRowState, keys: readonly string[]): MapRowState {
  const current = uniqueKeys(state.rows);
  if (current.length === keys.length && current.every((key, i) => key === keys[i])) return state;
  let nextId = state.nextId;
  const used = new Set<number>();
  const rows: MapRow[] = [];
  for (const key of keys) {
    if (key === "") continue;
    const kept = state.rows.find((row) => row.key === key && !used.has(row.id));
    const id = kept ? kept.id : nextId++;
    used.add(id);
    rows.push({ id, key });
  }
  const emptyRow = state.rows.find((row) => row.key === "");
  if (emptyRow) rows.push(emptyRow);
  return { rows, nextId };
}

/** The map value written from the rows; `carried` gives a row the value it should take over. */
export function mapFromRows(
  rows: readonly MapRow[],
  entries: JsonObject,
  fresh: () => JsonValue,
  carried?: { id: number; fromKey: string },
): JsonObject {
  const out: JsonObject = {};
  for (const row of rows) {
    const source = carried && carried.id === row.id ? carried.fromKey : row.key;
    putMember(out, row.key, hasMember(entries, source) ? entries[source] : fresh());
  }
  return out;
}

/** Ids of the rows that repeat a non-empty key of an earlier row. */
export function duplicateRowIds(rows: readonly MapRow[]): Set<number> {
  const seen = new Set<string>();
  const duplicates = new Set<number>();
  for (const row of rows) {
    if (row.key === "") continue;
    if (seen.has(row.key)) duplicates.add(row.id);
    else seen.add(row.key);
  }
  return duplicates;
}
