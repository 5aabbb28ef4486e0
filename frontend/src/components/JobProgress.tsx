// How far a long document job is, from the core's "document-progress" events: "Reading page 3 of
// 32" for a scan being recognised, "Previewing file 5 of 40" for many files. Shown only while a
// job of that kind is under way in the view that shows it.
import { useState } from "react";
import type { Events } from "../lib/contract";
import { useEvent } from "../lib/events";

type Progress = Events["document-progress"];

export function jobProgressText(p: Progress): string {
  const at = Math.min(p.done + 1, p.total);
  return p.task === "convert" ? `Reading page ${at} of ${p.total}` : `Previewing file ${at} of ${p.total}`;
}

export function JobProgress({ task }: { task: Progress["task"] }) {
  const [progress, setProgress] = useState<Progress | null>(null);
  useEvent("document-progress", (p) => {
    if (p.task === task) setProgress(p);
  });
  if (!progress || progress.total < 2) return null;
  return (
    <span className="job-progress" data-testid="job-progress" role="status">
      {jobProgressText(progress)}
    </span>
  );
}
