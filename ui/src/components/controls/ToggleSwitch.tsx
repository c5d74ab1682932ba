export interface ToggleSwitchProps {
  name: string;
  on: boolean;
  onChange: (on: boolean) => void;
  disabled?: boolean;
  id?: string;
  testId?: string;
}

/** The on/off switch of forms, settings and the proxy panel. */
export function ToggleSwitch({ name, on, onChange, disabled = false, id, testId }: ToggleSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={name}
      id={id}
      data-testid={testId}
      disabled={disabled}
      onClick={() => onChange(!on)}
      className={`relative inline-flex h-[22px] w-[38px] shrink-0 rounded-full p-[2px] transition-colors ${
        on ? "bg-accent" : "bg-border"
      } ${disabled ? "cursor-not-allowed opacity-50" : "cursor-pointer"}`}
    >
      <span
        aria-hidden="true"
        className={`block size-[18px] rounded-full bg-white shadow-sm transition-transform ${on ? "translate-x-4" : "translate-x-0"}`}
      />
    </button>
  );
}
