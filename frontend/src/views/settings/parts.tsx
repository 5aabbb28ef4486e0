import type { ReactNode } from "react";

/** One card of the Settings view: a title, something at its right, and its controls. */
export function SettingsCard({ title, right, children, testId }: { title: string; right?: ReactNode; children?: ReactNode; testId?: string }) {
  return (
    <section className="card settings-card" data-testid={testId} aria-label={title}>
      <div className="settings-card-head">
        <h3>{title}</h3>
        {right}
      </div>
      {children}
    </section>
  );
}

export function Hint({ children }: { children: ReactNode }) {
  return <p className="settings-hint">{children}</p>;
}

/** A row of buttons of which one is chosen; each button shows its label and stands for its value. */
export function Segmented<T extends string>({
  value,
  options,
  onChange,
  label,
}: {
  value: T;
  options: readonly { value: T; label: string }[];
  onChange: (value: T) => void;
  label: string;
}) {
  return (
    <div className="segmented" role="group" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          className={o.value === value ? "seg on" : "seg"}
          aria-pressed={o.value === value}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
