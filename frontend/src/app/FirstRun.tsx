import type { ViewContext } from "./context";
import { Icon } from "../lib/icons";

/** Stands in for the welcome tour until it is built: the user can always go on to the frame. */
export function FirstRun({ onDone }: { ctx: ViewContext; onDone: () => void }) {
  return (
    <div className="first-run" data-testid="first-run">
      <div className="first-run-card">
        <span className="brand-badge big">
          <Icon name="ai" size={28} />
        </span>
        <h1>Welcome to Harlum</h1>
        <p>The welcome tour is not built yet.</p>
        <button className="primary" data-testid="first-run-done" onClick={onDone}>
          Continue to Harlum
        </button>
      </div>
    </div>
  );
}
