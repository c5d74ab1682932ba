// The server editor's own controls: a labelled text field or text area, and a transport card.
import { cn, Input, Label, Textarea } from "../../components/controls";

// Italic placeholders, so that an example such as "npx" does not read as a filled-in value.
export const FIELD = "font-mono placeholder:italic";

export interface TextFieldProps {
  id: string;
  label: string;
  hint?: string;
  /** Present for a text area. */
  rows?: number;
  placeholder: string;
  value: string;
  onChange: (text: string) => void;
  required?: boolean;
  invalid?: boolean;
}

export function TextField({ id, label, hint, rows, placeholder, value, onChange, required, invalid }: TextFieldProps) {
  const shared = {
    id,
    "data-testid": id,
    className: FIELD,
    placeholder,
    value,
    "aria-required": required || undefined,
    "aria-invalid": invalid || undefined,
  };
  return (
    <div className="grid gap-2">
      <Label htmlFor={id}>{label}</Label>
      {rows === undefined ? (
        <Input {...shared} onChange={(e) => onChange(e.target.value)} />
      ) : (
        <Textarea {...shared} rows={rows} onChange={(e) => onChange(e.target.value)} />
      )}
      {hint !== undefined && <p className="text-xs text-dim">{hint}</p>}
    </div>
  );
}

export function TransportCard(props: { chosen: boolean; title: string; line: string; onChoose: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={props.chosen}
      onClick={props.onChoose}
      className={cn(
        "grid gap-0.5 rounded-md border p-2 text-left",
        props.chosen ? "border-accent bg-accent-tint" : "border-border hover:bg-surface-2",
      )}
    >
      <span className="text-sm font-medium text-ink">{props.title}</span>
      <span className="text-xs text-dim">{props.line}</span>
    </button>
  );
}
