// The small shared pieces: the view header, the status chip, the progress ring and a failure in place.
import type { ReactNode } from "react";
import { sentence } from "../lib/text";

export interface Tab {
  value: string;
  label: string;
  hint?: string;
  /** shown, but marked as not working on this computer */
  unavailable?: boolean;
}

export function PageHead({
  eyebrow,
  title,
  sub,
  right,
  tabs,
  tab,
  onTab,
}: {
  eyebrow?: string;
  title: ReactNode;
  sub?: ReactNode;
  right?: ReactNode;
  tabs?: readonly Tab[];
  tab?: string;
  onTab?: (value: string) => void;
}) {
  return (
    <header className="page-head">
      {eyebrow && <div className="eyebrow">{eyebrow}</div>}
      <div className="page-head-row">
        <h1 className="page-title">{title}</h1>
        {right && <div className="page-head-right">{right}</div>}
      </div>
      {sub && <p className="page-sub">{sub}</p>}
      {tabs && tabs.length > 0 && (
        <div className="segmented" role="group" aria-label="Sections">
          {tabs.map((t) => (
            <button
              key={t.value}
              type="button"
              title={t.hint}
              aria-pressed={t.value === tab}
              data-unavailable={t.unavailable || undefined}
              className={`seg${t.value === tab ? " on" : ""}${t.unavailable ? " unavailable" : ""}`}
              onClick={() => onTab?.(t.value)}
            >
              {t.label}
            </button>
          ))}
        </div>
      )}
    </header>
  );
}

export type Tone = "" | "ready" | "warn" | "bad" | "lime";

export function Chip({ tone = "", children }: { tone?: Tone; children?: ReactNode }) {
  const content = typeof children === "string" && children ? children[0].toUpperCase() + children.slice(1) : children;
  return (
    <span className={tone ? `chip chip-${tone}` : "chip"}>
      {tone && <span className="chip-dot" aria-hidden="true" />}
      {content}
    </span>
  );
}

const R = 8;
const CIRCUMFERENCE = 2 * Math.PI * R;

/** A ring filled to the percent; without one it spins. */
export function ProgressRing({ percent, size = 20 }: { percent?: number; size?: number }) {
  const known = typeof percent === "number" && Number.isFinite(percent);
  const shown = known ? Math.min(100, Math.max(2, percent)) : 28;
  return (
    <svg
      className={known ? "ring" : "ring spinning"}
      width={size}
      height={size}
      viewBox="0 0 20 20"
      role="progressbar"
      aria-valuenow={known ? Math.round(shown) : undefined}
      aria-valuemin={0}
      aria-valuemax={100}
    >
      <circle cx="10" cy="10" r={R} className="ring-track" />
      <circle
        cx="10"
        cy="10"
        r={R}
        className="ring-fill"
        strokeDasharray={CIRCUMFERENCE}
        strokeDashoffset={CIRCUMFERENCE * (1 - shown / 100)}
        transform="rotate(-90 10 10)"
      />
    </svg>
  );
}

/**
 * What arrived of an answer the engine stopped giving, kept and marked so that it never passes
 * for a finished one.
 */
export function CutShort({ text, testId }: { text: string; testId?: string }) {
  return (
    <div className="cut-short" data-testid={testId ?? "cut-short"} data-cut="true">
      <div className="cut-short-text">{text}</div>
      <div className="cut-short-mark">Cut short: this answer is not finished.</div>
    </div>
  );
}

/**
 * A request that failed, shown where its answer would have been: the core's reason in one
 * sentence and a way to ask again.
 */
export function Failure({ reason, onRetry, testId }: { reason: string; onRetry?: () => void; testId?: string }) {
  return (
    <div className="failure-note" role="alert" data-testid={testId ?? "failure"}>
      <span className="failure-text">{sentence(reason)}</span>
      {onRetry && (
        <button type="button" className="quiet" onClick={onRetry} data-testid="retry">
          Try again
        </button>
      )}
    </div>
  );
}
