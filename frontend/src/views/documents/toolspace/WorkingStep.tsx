// Step three: the job runs, with the time it has taken so far.
import { JobProgress } from "../../../components";
import { countOf, formatBytes } from "../../../lib/format";
import type { DocumentTool } from "../tools";
import { totalBytes, type FileInfo } from "../workspace";

// the jobs of this workspace that go page by page
const PAGE_TASKS = ["convert", "render"] as const;

function workingText(tool: DocumentTool): string {
  if (tool.group === "extract") return "Reading the words and where they sit…";
  if (tool.id === "ocr") return "Recognising text on every page…";
  if (tool.id === "transcript") return "Listening to the recording…";
  return `${tool.verb}…`;
}

export function WorkingStep({ tool, files, elapsed }: { tool: DocumentTool; files: FileInfo[]; elapsed: number }) {
  return (
    <div className="ts-working card" data-testid="ts-working">
      <div className="ts-sheet" aria-hidden="true">
        <span />
        <span />
        <span />
      </div>
      <p className="ts-working-text">{workingText(tool)}</p>
      <p className="ts-working-hint">
        {countOf(files.length, "file")} · {formatBytes(totalBytes(files))} · nothing leaves this computer
      </p>
      <p className="ts-elapsed">
        {elapsed.toFixed(1)} s <JobProgress task={PAGE_TASKS} />
      </p>
    </div>
  );
}
