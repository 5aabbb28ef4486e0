import { ProgressRing } from "../../components";

/** The card shown while a recording is transcribed; with speaker labels it counts the turns. */
export function BusyCard({ text, turns, testId }: { text: string; turns: { done: number; total: number } | null; testId: string }) {
  return (
    <section className="card studio-busy" data-testid={testId}>
      <ProgressRing />
      <div>
        <strong>{text}</strong>
        {turns && turns.total > 0 && (
          <span className="studio-turns">
            {" "}
            turn {Math.min(turns.done + 1, turns.total)} of {turns.total}
          </span>
        )}
        <div className="field-hint">The first run of an engine takes a moment to load.</div>
      </div>
    </section>
  );
}
