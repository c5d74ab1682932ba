import { useEffect, useState } from "react";
import { isObject, type JsonObject, type JsonValue } from "../json";
import type { MapNode } from "../formTypes";
import { Button, Input } from "../../components/controls";
import { FieldHeader } from "./FieldHeader";
import { ADD_BUTTON, addButtonLabel, FIELD_BLOCK, NESTED_COLUMN, ROW_BUTTON } from "./fieldStyles";
import { useMapErrorReporter } from "./formContexts";
import { ItemWidget } from "./ItemRow";
import { duplicateRowIds, reconcileRows, rowsFromKeys, writeRows, type MapRow, type MapRowState } from "./mapRows";
import type { FieldProps } from "./nestedField";
import { newItemValue, pathText, setValueAt, valueAt, type ValuePath } from "./valuePaths";

export function MapField({ node, values, path, messages, onChange }: FieldProps & { node: MapNode }) {
  const stored = valueAt(values, path);
  const entries: JsonObject = isObject(stored) ? stored : {};
  const keys = Object.keys(entries);
  const keySignature = JSON.stringify(keys);

  const [state, setState] = useState<MapRowState & { signature: string }>(() => ({ ...rowsFromKeys(keys), signature: keySignature }));
  let current = state;
  if (state.signature !== keySignature) {
    // The value's keys changed outside the field: adjust the rows during this render.
    current = { ...reconcileRows(state, keys), signature: keySignature };
    setState(current);
  }
  const { rows } = current;

  const fresh = () => newItemValue(node.value);
  const write = (nextRows: MapRow[], nextId: number, carried?: { id: number; fromKey: string }) => {
    const written = writeRows(nextRows, entries, fresh, carried);
    setState({ rows: written.rows, nextId, signature: JSON.stringify(Object.keys(written.value)) });
    onChange(path, written.value);
  };
  // A row whose key a later row holds edits the value it holds, not the later row's.
  const changeHeld = (row: MapRow) => (at: ValuePath, value: JsonValue) => {
    const held = (setValueAt({ held: row.held ?? null }, at, value) as JsonObject).held;
    setState({ ...current, rows: rows.map((other) => (other.id === row.id ? { ...other, held } : other)) });
  };

  const duplicates = duplicateRowIds(rows);
  const hasDuplicates = duplicates.size > 0;
  const hasEmptyKey = rows.some((row) => row.key === "");
  const ownPath = pathText(path);
  const report = useMapErrorReporter();
  useEffect(() => {
    report(ownPath, hasDuplicates ? `${ownPath === "" ? "(root)" : ownPath} has duplicate keys` : undefined);
  }, [report, ownPath, hasDuplicates]);
  useEffect(() => () => report(ownPath, undefined), [report, ownPath]);

  return (
    <div className={FIELD_BLOCK}>
      <FieldHeader node={node} />
      <div className={`${NESTED_COLUMN} flex flex-col gap-1.5`}>
        {rows.map((row, i) => {
          const n = i + 1;
          return (
            <div key={row.id} className="flex items-start gap-1.5">
              <Input
                aria-label={`${node.name} key ${n}`}
                placeholder="key"
                value={row.key}
                onChange={(event) =>
                  write(
                    rows.map((other) => (other.id === row.id ? { ...other, key: event.target.value } : other)),
                    current.nextId,
                    { id: row.id, fromKey: row.key },
                  )
                }
                aria-invalid={duplicates.has(row.id) || undefined}
                className={`h-8 w-1/3 shrink-0 rounded-[7px] bg-field px-2.5 font-mono text-[12.5px] md:text-[12.5px] ${
                  duplicates.has(row.id) ? "border-danger" : "border-hairline"
                }`}
              />
              <div className="min-w-0 flex-1">
                {row.held === undefined ? (
                  <ItemWidget
                    node={node.value}
                    values={values}
                    path={[...path, row.key]}
                    messages={messages}
                    label={`${node.name} value ${n}`}
                    onChange={onChange}
                  />
                ) : (
                  <ItemWidget
                    node={node.value}
                    values={{ held: row.held }}
                    path={["held"]}
                    messages={[]}
                    label={`${node.name} value ${n}`}
                    onChange={changeHeld(row)}
                  />
                )}
              </div>
              <Button
                type="button"
                variant="outline"
                size="icon-xs"
                aria-label={`Remove key ${n}`}
                onClick={() => write(rows.filter((other) => other.id !== row.id), current.nextId)}
                className={`${ROW_BUTTON} text-danger`}
              >
                ×
              </Button>
            </div>
          );
        })}
        {(hasDuplicates || hasEmptyKey) && (
          <p className="text-[11px] text-danger">
            {hasDuplicates ? "Duplicate key — keys must be unique" : "Empty key — every entry needs a key"}
          </p>
        )}
      </div>
      <Button
        type="button"
        variant="ghost"
        size="xs"
        onClick={() => write([...rows, { id: current.nextId, key: "" }], current.nextId + 1)}
        className={ADD_BUTTON}
      >
        {addButtonLabel(node.name)}
      </Button>
    </div>
  );
}
