import type { JsonValue } from "../json";
import type { ArrayNode, FormNode, TupleNode } from "../formTypes";
import { FieldHeader, FieldMessage } from "./FieldHeader";
import { ADD_BUTTON, addButtonLabel, FIELD_BLOCK, NESTED_COLUMN } from "./fieldStyles";
import { LeafControl } from "./LeafControl";
import { useTouched } from "./formContexts";
import { ItemRow } from "./ItemRow";
import { MapField } from "./MapField";
import { NestedFieldContext, type FieldProps } from "./nestedField";
import { UnionField } from "./UnionField";
import { Button } from "../../components/controls";
import { firstErrorFor, newItemValue, pathText, valueAt, type ValuePath } from "./valuePaths";

/** One field and everything below it. */
export function SchemaFormView(props: FieldProps) {
  return (
    <NestedFieldContext.Provider value={FieldView}>
      <FieldView {...props} />
    </NestedFieldContext.Provider>
  );
}

function FieldView(props: FieldProps) {
  const { node } = props;
  switch (node.kind) {
    case "leaf":
      return <LeafBlock {...props} node={node} />;
    case "object":
      return (
        <div className={FIELD_BLOCK}>
          <FieldHeader node={node} />
          <div className={NESTED_COLUMN}>
            {node.children.map((child) => (
              <FieldView key={child.name} {...props} node={child} path={[...props.path, child.name]} />
            ))}
          </div>
        </div>
      );
    case "array":
      return <ArrayBlock {...props} node={node} />;
    case "tuple":
      return <TupleBlock {...props} node={node} />;
    case "union":
      return <UnionField {...props} node={node} />;
    case "map":
      return <MapField {...props} node={node} />;
  }
}

function LeafBlock({ node, values, path, messages, onChange }: FieldProps & { node: FormNode & { kind: "leaf" } }) {
  const { isTouched } = useTouched();
  const message = node.control.type === "boolean" || !isTouched(pathText(path)) ? undefined : firstErrorFor(messages, path);
  return (
    <div className={FIELD_BLOCK}>
      <FieldHeader node={node} />
      <LeafControl node={node} control={node.control} value={valueAt(values, path)} onChange={onChange} path={path} />
      <FieldMessage message={message} />
    </div>
  );
}

function listAt(values: JsonValue, path: ValuePath): JsonValue[] {
  const value = valueAt(values, path);
  return Array.isArray(value) ? value : [];
}

function moved(list: JsonValue[], from: number, to: number): JsonValue[] {
  if (to < 0 || to >= list.length) return list;
  const next = [...list];
  const [entry] = next.splice(from, 1);
  next.splice(to, 0, entry);
  return next;
}

function ArrayBlock({ node, values, path, messages, onChange }: FieldProps & { node: ArrayNode }) {
  const elements = listAt(values, path);
  const count = elements.length;
  const atMinimum = count <= (node.minItems ?? 0);
  const full = node.maxItems !== undefined && count >= node.maxItems;
  const write = (next: JsonValue[]) => {
    if (next !== elements) onChange(path, next);
  };
  return (
    <div className={FIELD_BLOCK}>
      <FieldHeader node={node} />
      <div className="flex flex-col gap-1.5">
        {elements.map((_, index) => (
          <ItemRow
            key={index}
            itemNode={node.item}
            values={values}
            path={[...path, index]}
            messages={messages}
            index={index}
            count={count}
            atMinimum={atMinimum}
            fixed={false}
            itemLabel={`${node.name} item ${index + 1}`}
            onChange={onChange}
            onRemove={() => write(elements.filter((__, i) => i !== index))}
            onUp={() => write(moved(elements, index, index - 1))}
            onDown={() => write(moved(elements, index, index + 1))}
          />
        ))}
      </div>
      <Button
        type="button"
        variant="ghost"
        size="xs"
        disabled={full}
        onClick={() => write([...elements, newItemValue(node.item)])}
        className={ADD_BUTTON}
      >
        {addButtonLabel(node.name)}
      </Button>
    </div>
  );
}

function TupleBlock({ node, values, path, messages, onChange }: FieldProps & { node: TupleNode }) {
  return (
    <div className={FIELD_BLOCK}>
      <FieldHeader node={node} />
      <div className="flex flex-col gap-1.5">
        {node.items.map((item, index) => (
          <ItemRow
            key={index}
            itemNode={item}
            values={values}
            path={[...path, index]}
            messages={messages}
            index={index}
            count={node.items.length}
            atMinimum
            fixed
            itemLabel={`${node.name} item ${index + 1}`}
            onChange={onChange}
            onRemove={() => {}}
            onUp={() => {}}
            onDown={() => {}}
          />
        ))}
      </div>
    </div>
  );
}
