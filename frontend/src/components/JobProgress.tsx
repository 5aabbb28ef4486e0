// How far a long document job is, from the core's "document-progress" events: "Reading page 3 of
// 32" for a scan being recognised, "Rendering page 7 of 300" for pages drawn as pictures,
// "Previewing file 5 of 40" for many files. Shown only while a job of those kinds is under way in
// the view that shows it.
import { useState } from "react";
import type { Events } from "../lib/contract";
import { useEvent } from "../lib/events";
import { formatCount } from "../lib/format";

type Progress = Events["document-progress"];

export function jobProgressText(p: Progress): string {
  const at = formatCount(Math.min(p.done + 1, p.total));
  const total = formatCount(p.total);
  if (p.task === "convert") return `Reading page ${at} of ${total}`;
  if (p.task === "render") return `Rendering page ${at} of ${total}`;
  return `Previewing file ${at} of ${total}`;
}

export function JobProgress({ task }: { task: Progress["task"] | readonly Progress["task"][] }) {
  const [progress, setProgress] = useState<Progress | null>(null);
  useEvent("document-progress", (p) => {
    if (p.task === task || (Array.isArray(task) && task.includes(p.task))) setProgress(p);
  });
  if (!progress || progress.total < 2) return null;
  return (
    <span className="job-progress" data-testid="job-progress" role="status">
      {jobProgressText(progress)}
    </span>
  );
}
