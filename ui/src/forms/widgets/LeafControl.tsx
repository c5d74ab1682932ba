import type { JsonValue } from "../json";
import { compactJson, scalarText } from "../json";
import type { FieldControl, LeafNode } from "../formTypes";
import { Input } from "../../components/controls";
import { useTouched } from "./formContexts";
import { ToggleSwitch } from "./ToggleSwitch";
import { pathText, type ValuePath } from "./valuePaths";

export type ChangeHandler = (path: ValuePath, value: JsonValue) => void;

export interface LeafControlProps {
  node: LeafNode;
  control: FieldControl;
  value: JsonValue;
  onChange: ChangeHandler;
  label?: string;
  path: ValuePath;
}

const FIELD_LOOK = "h-8 rounded-[7px] border-hairline bg-field px-2.5 font-mono text-[12.5px] md:text-[12.5px]";

const INPUT_TYPE_BY_FORMAT: Record<string, string> = {
  date: "date",
  "date-time": "datetime-local",
  email: "email",
  uri: "url",
  url: "url",
  password: "password",
};

export function LeafControl({ node, control, value, onChange, label, path }: LeafControlProps) {
  const { markTouched } = useTouched();
  const name = label ?? node.name;
  const text = typeof value === "string" ? value : "";
  const leave = () => markTouched(pathText(path));

  switch (control.type) {
    case "boolean":
      return <ToggleSwitch name={name} on={value === true} onChange={() => onChange(path, value !== true)} />;
    case "const":
      return (
        <div data-testid="const-value" aria-label={name} className={`${FIELD_LOOK} flex select-text items-center border text-dim`}>
          {compactJson(control.value)}
        </div>
      );
    case "enum":
      return (
        <select
          aria-label={name}
          value={text}
          onChange={(event) => onChange(path, event.target.value)}
          onBlur={leave}
          className={`${FIELD_LOOK} w-full border`}
        >
          <option value="">Select…</option>
          {control.values.map((entry, i) => (
            <option key={i} value={scalarText(entry)}>
              {scalarText(entry)}
            </option>
          ))}
        </select>
      );
    case "number":
    case "integer":
      return (
        <Input
          type="text"
          inputMode="decimal"
          aria-label={name}
          value={text}
          onChange={(event) => onChange(path, event.target.value)}
          onBlur={leave}
          className={FIELD_LOOK}
        />
      );
    case "string": {
      const format = control.format;
      const inputType = format !== undefined && Object.hasOwn(INPUT_TYPE_BY_FORMAT, format) ? INPUT_TYPE_BY_FORMAT[format] : "text";
      const maxLength = control.maxLength !== undefined && control.maxLength >= 0 ? Math.floor(control.maxLength) : undefined;
      return (
        <Input
          type={inputType}
          aria-label={name}
          value={text}
          maxLength={maxLength}
          onChange={(event) => onChange(path, event.target.value)}
          onBlur={leave}
          className={FIELD_LOOK}
        />
      );
    }
  }
}
