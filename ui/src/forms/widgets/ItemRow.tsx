import type { JsonValue } from "../json";
import type { FormNode } from "../formTypes";
import { Button } from "../../components/controls";
import { FieldMessage } from "./FieldHeader";
import { ROW_BUTTON } from "./fieldStyles";
import { useTouched } from "./formContexts";
import { LeafControl, type ChangeHandler } from "./LeafControl";
import { useNestedField } from "./nestedField";
import { firstErrorFor, pathText, valueAt, type ValuePath } from "./valuePaths";

export interface ItemWidgetProps {
  node: FormNode;
  values: JsonValue;
  path: ValuePath;
  messages: readonly string[];
  label: string;
  onChange: ChangeHandler;
}

/** A leaf's control under the given label, or the whole field for other kinds. */
export function ItemWidget({ node, values, path, messages, label, onChange }: ItemWidgetProps) {
  const Field = useNestedField();
  if (node.kind === "leaf") {
    return <LeafControl node={node} control={node.control} value={valueAt(values, path)} onChange={onChange} label={label} path={path} />;
  }
  return <Field node={node} values={values} path={path} messages={messages} onChange={onChange} />;
}

export interface ItemRowProps {
  itemNode: FormNode;
  values: JsonValue;
  path: ValuePath;
  messages: readonly string[];
  index: number;
  count: number;
  atMinimum: boolean;
  /** Tuple positions cannot move or go away. */
  fixed: boolean;
  itemLabel: string;
  onChange: ChangeHandler;
  onRemove: () => void;
  onUp: () => void;
  onDown: () => void;
}

function RowControls({ index, count, atMinimum, onRemove, onUp, onDown }: ItemRowProps) {
  const n = index + 1;
  return (
    <div className="flex shrink-0 gap-1">
      <Button type="button" variant="outline" size="icon-xs" aria-label={`Move item ${n} up`} disabled={index === 0} onClick={onUp} className={ROW_BUTTON}>
        ↑
      </Button>
      <Button type="button" variant="outline" size="icon-xs" aria-label={`Move item ${n} down`} disabled={index === count - 1} onClick={onDown} className={ROW_BUTTON}>
        ↓
      </Button>
      <Button type="button" variant="outline" size="icon-xs" aria-label={`Remove item ${n}`} disabled={atMinimum} onClick={onRemove} className={`${ROW_BUTTON} text-danger`}>
        ×
      </Button>
    </div>
  );
}

/** One element of an array or one position of a tuple. */
export function ItemRow(props: ItemRowProps) {
  const { itemNode, values, path, messages, index, fixed, itemLabel, onChange } = props;
  const { isTouched } = useTouched();
  const Field = useNestedField();

  if (itemNode.kind === "object") {
    return (
      <div className="rounded-[9px] border border-hairline bg-surface-2 p-2.5">
        <div className="flex items-center justify-between">
          <span className="font-mono text-[10.5px] text-dim">#{index + 1}</span>
          {!fixed && <RowControls {...props} />}
        </div>
        {itemNode.children.map((child) => (
          <Field key={child.name} node={child} values={values} path={[...path, child.name]} messages={messages} onChange={onChange} />
        ))}
      </div>
    );
  }

  const showsMessage = itemNode.kind === "leaf" && itemNode.control.type !== "boolean" && isTouched(pathText(path));
  return (
    <div>
      <div className="flex items-start gap-1.5">
        <div className="min-w-0 flex-1">
          <ItemWidget node={itemNode} values={values} path={path} messages={messages} label={itemLabel} onChange={onChange} />
        </div>
        {!fixed && <RowControls {...props} />}
      </div>
      {showsMessage && <FieldMessage message={firstErrorFor(messages, path)} />}
    </div>
  );
}
