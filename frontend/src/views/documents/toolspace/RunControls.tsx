// The run button and the error line that the first two steps share.
import { Icon } from "../../../lib/icons";
import type { DocumentTool } from "../tools";

export function RunButton({ tool, ready, run }: { tool: DocumentTool; ready: boolean; run: () => void }) {
  return (
    <button type="button" className="get ts-run" disabled={!ready} onClick={run}>
      <Icon name="play" size={14} /> {tool.verb}
    </button>
  );
}

export function ErrorLine({ error }: { error: string | null }) {
  return error ? (
    <p className="bad-text ts-error" role="alert">
      {error}
    </p>
  ) : null;
}
