// The workspace of one document job: add files, choose options (or check the files), watch it
// run, see what came out. Each step is its own part under toolspace/; the job's state is
// useToolJob.
import { useEffect, useRef, type CSSProperties } from "react";
import type { ViewContext } from "../../app/context";
import { Chip } from "../../components";
import { api } from "../../lib/api";
import { Icon } from "../../lib/icons";
import { AddStep } from "./toolspace/AddStep";
import { DoneStep } from "./toolspace/DoneStep";
import { OptionsStep } from "./toolspace/OptionsStep";
import { useToolJob, type Step } from "./toolspace/useToolJob";
import { WorkingStep } from "./toolspace/WorkingStep";
import { toolGroups, type DocumentTool } from "./tools";
import { useLatest } from "../../lib/latest";

const ACCENT = { convert: "sky", pdf: "citrus", extract: "teal" } as const;

export function ToolSpace({
  tool,
  initial,
  ctx,
  close,
}: {
  tool: DocumentTool;
  initial: readonly string[];
  ctx: ViewContext;
  close: () => void;
}) {
  const { toast, openNote } = ctx;
  const job = useToolJob(tool, toast);
  const { step, addFiles } = job;
  const latest = useLatest({ step, close });
  const group = toolGroups.find((g) => g.id === tool.group)!;

  // the initial files are added once, when the workspace is first shown
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    if (initial.length) void addFiles([...initial]);
  }, [initial, addFiles]);

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || latest.current.step === 3) return;
      if (document.querySelector(".palette-backdrop")) return;
      latest.current.close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [latest]);

  useEffect(() => {
    // the sound only accompanies the Done step that is already shown
    if (step === 4) api.playSound("Glass").catch(() => {});
  }, [step]);

  const stepNames = ["Add files", job.hasOptions ? "Options" : "Check", "Working", "Done"];

  return (
    <section className={`toolspace accent-${ACCENT[tool.group]}`} data-testid="toolspace" data-tool={tool.id} data-step={step}>
      <header className="ts-head card">
        <button type="button" className="icon-button ts-close" title="Back to all tools (Esc)" disabled={step === 3} onClick={close}>
          <Icon name="x" size={18} />
        </button>
        <span className="ts-icon" style={{ viewTransitionName: "tool-hero" } as CSSProperties}>
          <Icon name={tool.icon} size={22} />
        </span>
        <div className="ts-head-text">
          <div className="eyebrow">{group.title}</div>
          <h2 className="ts-title">{tool.title}</h2>
          <p className="ts-blurb">{tool.blurb}</p>
        </div>
        <Chip tone="ready">on this computer</Chip>
      </header>

      <ol className="ts-steps" aria-label="Steps">
        {stepNames.map((name, i) => {
          const n = (i + 1) as Step;
          const state = n < step ? "passed" : n === step ? "current" : "later";
          return (
            <li key={name} className={`ts-step ${state}`} aria-current={n === step ? "step" : undefined}>
              <span className="ts-step-n">{n < step ? "✓" : n}</span>
              {name}
            </li>
          );
        })}
      </ol>

      {step === 1 && <AddStep tool={tool} job={job} />}
      {step === 2 && <OptionsStep tool={tool} job={job} />}
      {step === 3 && <WorkingStep tool={tool} files={job.files} elapsed={job.elapsed} />}
      {step === 4 && job.result && (
        <DoneStep
          tool={tool}
          result={job.result}
          inputs={job.files}
          outputs={job.outputs}
          describing={job.describing}
          toast={toast}
          openNote={openNote}
          again={job.again}
          close={close}
        />
      )}
    </section>
  );
}
