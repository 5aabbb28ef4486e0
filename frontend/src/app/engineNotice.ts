// The engines download by themselves after the first start. When that fails (offline, most
// often), one notice says what failed and what happens next, and Models carries a mark.
import { useEffect, useRef } from "react";
import { missingFailure, missingPack } from "../lib/bridge";
import type { Pack, PackProgress } from "../lib/contract";
import { sentence } from "../lib/text";
import { useLatest } from "../lib/latest";

/** The engine packs whose last download ended in an error and that are still missing. */
export function failedEngines(packs: readonly Pack[], progress: Record<string, PackProgress>): Pack[] {
  return packs.filter((p) => p.kind === "engine" && !p.installed && progress[p.id]?.phase === "error");
}

/**
 * One notice for every engine that failed: what, why, and what happens next. The engines are
 * fetched again at the next start only while the quiet pre-fetch (`prestage`) is on.
 */
export function engineFailureNotice(failed: readonly Pack[], progress: Record<string, PackProgress>, prestage: boolean): string {
  const names = failed.map((p) => p.label);
  const what = names.length === 1 ? `The ${names[0].toLowerCase()} was` : `The ${names.map((n) => n.toLowerCase()).join(" and the ")} were`;
  const reason = progress[failed[0].id]?.error ?? "";
  const one = failed.length === 1;
  const next = prestage
    ? `${one ? "It downloads" : "They download"} again at the next start, or get ${one ? "it" : "them"} now in Models.`
    : `Get ${one ? "it" : "them"} in Models.`;
  return `${what} not downloaded. ${reason ? sentence(reason) + " " : ""}${next}`;
}

// Failures of several engines arrive one by one; they are told together.
const GATHER_MS = 1500;

/** Tells of failed engine downloads once per set of failures. */
export function useEngineFailureNotice(
  failed: readonly Pack[],
  progress: Record<string, PackProgress>,
  toast: (text: string, error?: boolean, cause?: unknown) => void,
  prestage: boolean,
): void {
  const told = useRef("");
  const key = failed.map((p) => p.id).join(" ");
  const latest = useLatest({ failed, progress, prestage });
  useEffect(() => {
    if (!key || told.current === key) return;
    const timer = setTimeout(() => {
      told.current = key;
      const now = latest.current;
      if (!now.failed.length) return;
      const text = engineFailureNotice(now.failed, now.progress, now.prestage);
      // what is missing is the engine's pack: the notice offers Models, where it can be had now
      toast(text, true, missingFailure(text, missingPack(now.failed[0].id)));
    }, GATHER_MS);
    return () => clearTimeout(timer);
  }, [key, latest, toast]);
}
