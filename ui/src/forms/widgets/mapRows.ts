import { hasMember, putMember, type JsonObject, type JsonValue } from "../json";

export interface MapRow {
  id: number;
  key: string;
  /** The row's own value while a later row holds the same key: the map keeps one value per key,
   * so the earlier row's value lives here until the keys differ again. */
  held?: JsonValue;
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
  return writeRows(rows, entries, fresh, carried).value;
}

/** The rows' values (a held one, the map's under the row's key, or the one `carried` names) laid
 * into a new map, the later of two equal keys winning; every row that loses its key to a later
 * one holds its value. */
export function writeRows(
  rows: readonly MapRow[],
  entries: JsonObject,
  fresh: () => JsonValue,
  carried?: { id: number; fromKey: string },
): { rows: MapRow[]; value: JsonObject } {
  const values = rows.map((row) => {
    if (row.held !== undefined) return row.held;
    const source = carried && carried.id === row.id ? carried.fromKey : row.key;
    return hasMember(entries, source) ? entries[source] : fresh();
  });
  const value: JsonObject = {};
  rows.forEach((row, i) => putMember(value, row.key, values[i]));
  const lastWithKey = new Map(rows.map((row, i) => [row.key, i]));
  const kept = rows.map((row, i) => {
    const { held: _previous, ...plain } = row;
    return lastWithKey.get(row.key) === i ? plain : { ...plain, held: values[i] };
  });
  return { rows: kept, value };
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
