// Step one: add files (dropped or chosen), order and remove them, then go on.
import { DropZone, JobProgress } from "../../../components";
import { countOf, formatBytes } from "../../../lib/format";
import { Icon } from "../../../lib/icons";
import type { DocumentTool } from "../tools";
import { fileMeta, totalBytes } from "../workspace";
import { spaceLooks } from "./files";
import { ErrorLine, RunButton } from "./RunControls";
import { SideCards } from "./SideCards";
import { Thumb } from "./Thumb";
import type { ToolJob } from "./useToolJob";

export function AddStep({ tool, job }: { tool: DocumentTool; job: ToolJob }) {
  const { files } = job;
  const filesHint = files.length
    ? `${countOf(files.length, "file")} · ${formatBytes(totalBytes(files))}`
    : tool.multi
      ? "Add one or more files"
      : "Add one file";
  const dropLabel =
    files.length === 0
      ? tool.multi
        ? "Drop files here"
        : "Drop a file here"
      : tool.multi
        ? "Drop more files"
        : "Drop another file to replace it";

  return (
    <div className="ts-body">
      <div className="ts-main card">
        <DropZone
          onFiles={(paths) => void job.addFiles(paths)}
          accept={tool.accept}
          label={dropLabel}
          hint={tool.accept.join(", ")}
          compact={files.length > 0}
        />
        {job.previewing && <JobProgress task="preview" />}
        {files.length > 0 && (
          <ul className="ts-files" data-testid="ts-files">
            {files.map((f, i) => (
              <li key={f.path} className="ts-file" tabIndex={0} title="Space to open" onKeyDown={spaceLooks(f.path, job.toast)}>
                <Thumb file={f} tool={tool} />
                <div className="ts-file-text">
                  <span className="ts-file-name" title={f.path}>
                    {f.name}
                  </span>
                  <span className="ts-file-meta">{fileMeta(f)}</span>
                </div>
                {tool.multi && files.length >= 2 && (
                  <>
                    <button type="button" className="icon-button" title="Earlier" disabled={i === 0} onClick={() => job.move(i, -1)}>
                      ↑
                    </button>
                    <button
                      type="button"
                      className="icon-button"
                      title="Later"
                      disabled={i === files.length - 1}
                      onClick={() => job.move(i, 1)}
                    >
                      ↓
                    </button>
                  </>
                )}
                <button type="button" className="icon-button" title="Remove" onClick={() => job.remove(f.path)}>
                  <Icon name="x" size={14} />
                </button>
              </li>
            ))}
          </ul>
        )}
        <ErrorLine error={job.error} />
        <footer className="ts-foot">
          <span className="ts-foot-hint" data-testid="ts-hint">
            {filesHint}
            {tool.id === "merge" && files.length === 1 && " · merging needs at least two"}
          </span>
          {job.hasOptions ? (
            <button type="button" className="get" disabled={files.length === 0} onClick={() => job.setStep(2)}>
              Continue
            </button>
          ) : (
            <RunButton tool={tool} ready={job.ready} run={() => void job.run()} />
          )}
        </footer>
      </div>
      <aside className="ts-side">
        <SideCards tool={tool} />
      </aside>
    </div>
  );
}
