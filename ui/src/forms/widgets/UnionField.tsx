import type { JsonValue } from "../json";
import type { LeafNode, UnionChoice, UnionNode } from "../formTypes";
import { isUnionChoice } from "../formValues";
import { initialValue } from "../initialValues";
import { FieldHeader, FieldMessage } from "./FieldHeader";
import { FIELD_BLOCK, NESTED_COLUMN } from "./fieldStyles";
import { useTouched } from "./formContexts";
import { LeafControl, type ChangeHandler } from "./LeafControl";
import { useNestedField, type FieldProps } from "./nestedField";
import { firstErrorFor, pathText, rebaseErrors, setValueAt, valueAt, type ValuePath } from "./valuePaths";

/** The choice shown: the stored one, or the first variant's starting value when nothing valid is stored. */
function shownChoice(node: UnionNode, value: JsonValue): UnionChoice {
  const stored = isUnionChoice(value) ? value : undefined;
  const valid = stored !== undefined && Number.isInteger(stored.variant) && stored.variant >= 0 && stored.variant < node.variants.length;
  if (valid) return stored;
  if (stored !== undefined) return { variant: 0, value: stored.value };
  return { variant: 0, value: initialValue(node.variants[0].node) };
}

export function UnionField({ node, values, path, messages, onChange }: FieldProps & { node: UnionNode }) {
  const Field = useNestedField();
  if (node.variants.length === 0) return null;
  const choice = shownChoice(node, valueAt(values, path));
  const variant = node.variants[choice.variant];
  const valuePath = [...path, "value"];
  const shownValues = setValueAt(values, path, { variant: choice.variant, value: choice.value });
  // Writes below the union carry the whole choice, so a choice that was only shown becomes stored.
  const writeInside: ChangeHandler = (at, value) =>
    onChange(path, setValueAt({ variant: choice.variant, value: choice.value }, at.slice(path.length), value));
  const variantMessages = rebaseErrors(messages, pathText(path), pathText(valuePath));

  return (
    <div className={FIELD_BLOCK}>
      <FieldHeader node={node} />
      <select
        aria-label={`${node.name} variant`}
        value={String(choice.variant)}
        onChange={(event) => {
          const index = Number(event.target.value);
          onChange(path, { variant: index, value: initialValue(node.variants[index].node) });
        }}
        className="mb-2 h-8 w-full rounded-[7px] border border-hairline bg-field px-2.5 font-mono text-[12.5px]"
      >
        {node.variants.map((entry, index) => (
          <option key={index} value={String(index)}>
            {entry.label}
          </option>
        ))}
      </select>
      <div className={NESTED_COLUMN}>
        {variant.node.kind === "leaf" ? (
          <UnionLeaf node={variant.node} values={shownValues} path={valuePath} messages={variantMessages} label={node.name} onChange={writeInside} />
        ) : (
          <Field node={variant.node} values={shownValues} path={valuePath} messages={variantMessages} onChange={writeInside} />
        )}
      </div>
    </div>
  );
}

export interface UnionLeafProps {
  node: LeafNode;
  values: JsonValue;
  path: ValuePath;
  messages: readonly string[];
  label: string;
  onChange: ChangeHandler;
}

/** A leaf variant: its control under the union's name, and its message once left. */
export function UnionLeaf({ node, values, path, messages, label, onChange }: UnionLeafProps) {
  const { isTouched } = useTouched();
  const message = node.control.type !== "boolean" && isTouched(pathText(path)) ? firstErrorFor(messages, path) : undefined;
  return (
    <div>
      <LeafControl
        node={node}
        control={node.control}
        value={valueAt(values, path)}
        onChange={onChange}
        label={label === "" ? undefined : label}
        path={path}
      />
      <FieldMessage message={message} />
    </div>
  );
}
