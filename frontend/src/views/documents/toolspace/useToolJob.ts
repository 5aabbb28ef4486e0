// The state of one tool's job as it goes through its steps: the files, the options, the run with
// its elapsed time, and what came out.
import { useCallback, useRef, useState } from "react";
import type { DocumentTool, OptionValues, ToolResult } from "../tools";
import { acceptedPaths, isReady, pathsToAdd, type FileInfo } from "../workspace";
import { describe, MAX_OUTPUTS, previews } from "./files";
import { errorText } from "../../../lib/text";
import { useLatest } from "../../../lib/latest";

export type Step = 1 | 2 | 3 | 4;

export function useToolJob(tool: DocumentTool, toast: (text: string, error?: boolean, cause?: unknown) => void) {
  const [step, setStep] = useState<Step>(1);
  const [files, setFiles] = useState<FileInfo[]>([]);
  const [values, setValues] = useState<OptionValues>({ ...tool.defaults });
  const [result, setResult] = useState<ToolResult | null>(null);
  const [outputs, setOutputs] = useState<FileInfo[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const [previewing, setPreviewing] = useState(false);
  const [describing, setDescribing] = useState(false);
  // which run the outputs being described belong to: a later run or "Another" drops them
  const runs = useRef(0);
  const listed = useLatest(files);
  const hasOptions = tool.options.length > 0;
  const ready = isReady(tool, files.length, values);

  const addFiles = useCallback(
    async (paths: string[]) => {
      const { kept, skipped } = acceptedPaths(tool, paths);
      if (skipped) toast(skipped, true);
      const adding = pathsToAdd(tool, kept, listed.current.map((f) => f.path));
      if (!adding.length) return;
      setPreviewing(true);
      const records = await previews(adding).finally(() => setPreviewing(false));
      if (tool.multi) {
        const known = new Set(listed.current.map((f) => f.path));
        setFiles((now) => [...now, ...records.filter((r) => !known.has(r.path))]);
      } else {
        setFiles(records);
      }
    },
    [tool, toast, listed],
  );

  const run = async () => {
    if (!ready || step === 3) return;
    setError(null);
    setStep(3);
    setResult(null);
    setOutputs([]);
    const began = Date.now();
    const id = ++runs.current;
    setElapsed(0);
    const ticker = setInterval(() => setElapsed((Date.now() - began) / 1000), 200);
    try {
      const r = await tool.run(
        files.map((f) => f.path),
        values,
      );
      setResult(r);
      // Done as soon as the core says so: the new files are listed by name at once, and their
      // sizes and pictures follow (one helper run a file, seconds for a split into many pages).
      setStep(4);
      if (r.files.length) {
        setDescribing(true);
        describe(r.files.slice(0, MAX_OUTPUTS))
          .then((described) => runs.current === id && setOutputs(described))
          // without previews the rows stay listed by name, as they are already shown
          .catch(() => {})
          .finally(() => runs.current === id && setDescribing(false));
      }
    } catch (e) {
      const text = errorText(e);
      setError(text);
      setStep(hasOptions ? 2 : 1);
      toast(text, true);
    } finally {
      clearInterval(ticker);
    }
  };

  const again = () => {
    runs.current++;
    setDescribing(false);
    setStep(1);
    setFiles([]);
    setResult(null);
    setOutputs([]);
    setError(null);
    setValues({ ...tool.defaults });
  };

  const move = (i: number, by: -1 | 1) =>
    setFiles((now) => {
      const next = [...now];
      [next[i], next[i + by]] = [next[i + by], next[i]];
      return next;
    });
  const remove = (path: string) => setFiles((now) => now.filter((x) => x.path !== path));
  const setValue = (key: string, v: string) => setValues((now) => ({ ...now, [key]: v }));

  return { toast, step, setStep, files, values, result, outputs, describing, error, elapsed, previewing, hasOptions, ready, addFiles, run, again, move, remove, setValue };
}

export type ToolJob = ReturnType<typeof useToolJob>;
