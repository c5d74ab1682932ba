// A row of mutually exclusive choices; the chosen one is raised.
export interface Segment<V extends string> {
  value: V;
  label: string;
  mono?: boolean;
}

interface Props<V extends string> {
  label: string;
  testIdPrefix: string;
  segments: Segment<V>[];
  value: V;
  onChange: (value: V) => void;
}

export function SegmentedControl<V extends string>({ label, testIdPrefix, segments, value, onChange }: Props<V>) {
  return (
    <div role="group" aria-label={label} className="flex rounded-md bg-raised p-0.5">
      {segments.map((segment) => (
        <button
          key={segment.value}
          type="button"
          data-testid={`${testIdPrefix}-${segment.value}`}
          aria-pressed={segment.value === value}
          onClick={() => onChange(segment.value)}
          className={`flex-1 rounded-[5px] px-2 py-1 text-[11.5px] ${segment.mono ? "font-mono" : ""} ${
            segment.value === value ? "bg-surface text-ink shadow-sm" : "text-dim"
          }`}
        >
          {segment.label}
        </button>
      ))}
    </div>
  );
}
