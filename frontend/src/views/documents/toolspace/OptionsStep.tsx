// Step two: the tool's options, beside the files it will work on.
import type { DocumentTool } from "../tools";
import { fileMeta, missingOption } from "../workspace";
import { OptionCard } from "./OptionCard";
import { ErrorLine, RunButton } from "./RunControls";
import { SideCards } from "./SideCards";
import type { ToolJob } from "./useToolJob";

export function OptionsStep({ tool, job }: { tool: DocumentTool; job: ToolJob }) {
  const missing = missingOption(tool, job.values);
  return (
    <div className="ts-body">
      <div className="ts-main">
        {tool.options.map((o) => (
          <OptionCard
            key={o.key}
            option={o}
            value={job.values[o.key] ?? ""}
            set={(v) => job.setValue(o.key, v)}
            onEnter={() => job.ready && void job.run()}
          />
        ))}
        <ErrorLine error={job.error} />
        <footer className="ts-foot card">
          <button type="button" className="quiet" onClick={() => job.setStep(1)}>
            Back
          </button>
          <span className="ts-foot-hint" data-testid="ts-hint">
            {missing ? `${missing.label} is needed` : ""}
          </span>
          <RunButton tool={tool} ready={job.ready} run={() => void job.run()} />
        </footer>
      </div>
      <aside className="ts-side">
        <div className="card ts-side-card">
          <div className="eyebrow">Files</div>
          <ul className="ts-file-names">
            {job.files.map((f) => (
              <li key={f.path}>
                <span className="ts-file-name">{f.name}</span>
                <span className="ts-file-meta">{fileMeta(f)}</span>
              </li>
            ))}
          </ul>
        </div>
        <SideCards tool={tool} />
      </aside>
    </div>
  );
}
