import type { JsonValue } from "../json";
import { compactJson } from "../json";
import type { FieldControl, LeafNode } from "../formTypes";
import { enumKeys } from "../enumKeys";
import { Input, ToggleSwitch } from "../../components/controls";
import { useTouched } from "./formContexts";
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

// A date or date-time input shows only a value in its own notation and is blank for any other, so
// a text it cannot show (a default such as "tomorrow", a recalled time zone) is edited as plain text
// and what is sent is what is seen.
const SHOWN_BY_INPUT: Record<string, RegExp> = {
  date: /^\d{4}-\d{2}-\d{2}$/,
  "datetime-local": /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d{1,3})?)?$/,
};

function inputTypeFor(format: string | undefined, text: string): string {
  const type = format !== undefined && Object.hasOwn(INPUT_TYPE_BY_FORMAT, format) ? INPUT_TYPE_BY_FORMAT[format] : "text";
  const shown = Object.hasOwn(SHOWN_BY_INPUT, type) ? SHOWN_BY_INPUT[type] : undefined;
  return shown === undefined || text === "" || (shown.test(text) && isCalendarDay(text.slice(0, 10))) ? type : "text";
}

function isCalendarDay(day: string): boolean {
  const [year, month, date] = day.split("-").map(Number);
  const check = new Date(Date.UTC(year, month - 1, date));
  return check.getUTCFullYear() === year && check.getUTCMonth() === month - 1 && check.getUTCDate() === date;
}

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
          {enumKeys(control.values).map((key, i) => (
            <option key={i} value={key}>
              {key}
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
      const inputType = inputTypeFor(control.format, text);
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
