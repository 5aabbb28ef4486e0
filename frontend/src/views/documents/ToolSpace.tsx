// The workspace of one document job: add files, choose options (or check the files), watch it
// run, see what came out.
import { useEffect, useRef, useState, type CSSProperties, type DragEvent, type KeyboardEvent } from "react";
import type { ViewContext } from "../../app/context";
import { Chip, DropZone } from "../../components";
import { api } from "../../lib/api";
import { dialogs, fileUrl } from "../../lib/bridge";
import { dragFiles } from "../../lib/drag";
import { formatBytes } from "../../lib/format";
import { Icon } from "../../lib/icons";
import { toolGroups, type DocumentTool, type OptionValues, type ToolOption, type ToolResult } from "./tools";
import {
  acceptedPaths,
  baseName,
  fileMeta,
  isReady,
  missingOption,
  pathsToAdd,
  plural,
  rowSaving,
  totalBytes,
  totalSaving,
  type FileInfo,
} from "./workspace";

type Step = 1 | 2 | 3 | 4;

const MAX_OUTPUTS = 24;
const ACCENT = { convert: "sky", pdf: "citrus", extract: "teal" } as const;

const message = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));

/** A local-file URL, or none outside the shell. */
function localUrl(path: string | undefined): string | undefined {
  if (!path) return undefined;
  try {
    return fileUrl(path);
  } catch {
    return undefined;
  }
}

/** The previews of files, in their order; rejects when `file_preview` fails. */
async function describe(paths: string[]): Promise<FileInfo[]> {
  const got = (await api.filePreview(paths)) as FileInfo[];
  return paths.map((path, i) => ({ ...got[i], path, name: got[i]?.name || baseName(path) }));
}

/** Previews of inputs: without `file_preview` they are listed by name with no size. */
const previews = (paths: string[]) =>
  describe(paths).catch(() => paths.map((path) => ({ path, name: baseName(path) })));

function engineText(tool: DocumentTool): string {
  if (tool.group === "extract") return "poppler text or Tesseract OCR, then geometry";
  if (tool.id === "transcript") return "The recognition model from Studio";
  if (tool.id === "media") return "FFmpeg, the system encoders";
  if (tool.id === "ocr") return "Tesseract OCR into the PDF with qpdf";
  return "poppler, qpdf and libvips, built in";
}

function workingText(tool: DocumentTool): string {
  if (tool.group === "extract") return "Reading the words and where they sit…";
  if (tool.id === "ocr") return "Recognising text on every page…";
  if (tool.id === "transcript") return "Listening to the recording…";
  return `${tool.verb}…`;
}

function Thumb({ file, tool }: { file: FileInfo; tool: DocumentTool }) {
  const src = localUrl(file.thumb);
  return src ? (
    <img className="ts-thumb" src={src} alt="" />
  ) : (
    <span className="ts-thumb ts-thumb-icon">
      <Icon name={tool.icon} size={18} />
    </span>
  );
}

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
  const [step, setStep] = useState<Step>(1);
  const [files, setFiles] = useState<FileInfo[]>([]);
  const [values, setValues] = useState<OptionValues>({ ...tool.defaults });
  const [result, setResult] = useState<ToolResult | null>(null);
  const [outputs, setOutputs] = useState<FileInfo[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const listed = useRef<FileInfo[]>([]);
  listed.current = files;
  const latest = useRef({ step, close });
  latest.current = { step, close };
  const hasOptions = tool.options.length > 0;
  const ready = isReady(tool, files.length, values);
  const group = toolGroups.find((g) => g.id === tool.group)!;

  const addFiles = async (paths: string[]) => {
    const { kept, skipped } = acceptedPaths(tool, paths);
    if (skipped) toast(skipped, true);
    const adding = pathsToAdd(tool, kept, listed.current.map((f) => f.path));
    if (!adding.length) return;
    const records = await previews(adding);
    if (tool.multi) {
      const known = new Set(listed.current.map((f) => f.path));
      setFiles((now) => [...now, ...records.filter((r) => !known.has(r.path))]);
    } else {
      setFiles(records);
    }
  };

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    if (initial.length) void addFiles([...initial]);
    // the initial files are added once, when the workspace is first shown
  }, []);

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || latest.current.step === 3) return;
      if (document.querySelector(".palette-backdrop")) return;
      latest.current.close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    if (step === 4) api.playSound("Glass").catch(() => {});
  }, [step]);

  const run = async () => {
    if (!ready || step === 3) return;
    setError(null);
    setStep(3);
    setResult(null);
    setOutputs([]);
    const began = Date.now();
    setElapsed(0);
    const ticker = setInterval(() => setElapsed((Date.now() - began) / 1000), 200);
    try {
      const r = await tool.run(
        files.map((f) => f.path),
        values,
      );
      setResult(r);
      if (r.files.length) {
        try {
          setOutputs(await describe(r.files.slice(0, MAX_OUTPUTS)));
        } catch {
          setOutputs([]);
        }
      }
      setStep(4);
    } catch (e) {
      const text = message(e);
      setError(text);
      setStep(hasOptions ? 2 : 1);
      toast(text, true);
    } finally {
      clearInterval(ticker);
    }
  };

  const again = () => {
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

  const look = (path: string) => api.quickLook(path).catch(() => {});
  const reveal = (path: string) => api.reveal(path).catch((e) => toast(message(e), true));
  const spaceLooks = (path: string) => (e: KeyboardEvent) => {
    if (e.key !== " " || e.target !== e.currentTarget) return;
    e.preventDefault();
    void look(path);
  };

  const toNotes = async (path: string) => {
    try {
      const body = await api.readText(path);
      const title = baseName(path).replace(/\.(md|txt)$/, "");
      const note = await api.notesCreate("Inbox", title, body);
      toast("Saved to Notes");
      openNote(note.rel);
    } catch (e) {
      toast(message(e), true);
    }
  };

  const inputTotal = totalBytes(files);
  const filesHint = files.length
    ? `${plural(files.length, "file")} · ${formatBytes(inputTotal)}`
    : tool.multi
      ? "Add one or more files"
      : "Add one file";
  const runButton = (
    <button type="button" className="get ts-run" disabled={!ready} onClick={() => void run()}>
      <Icon name="play" size={14} /> {tool.verb}
    </button>
  );
  const errorLine = error && (
    <p className="bad-text ts-error" role="alert">
      {error}
    </p>
  );

  const howCard = (
    <div className="card ts-side-card">
      <div className="eyebrow">How it works</div>
      <ol className="ts-how">
        {tool.how.map((h, i) => (
          <li key={i}>
            <span className="ts-how-n">{i + 1}</span>
            {h}
          </li>
        ))}
      </ol>
    </div>
  );
  const whereCard = (
    <div className="card ts-side-card">
      <div className="eyebrow">What runs where</div>
      <dl className="ts-pairs">
        <dt>engine</dt>
        <dd>{engineText(tool)}</dd>
        <dt>network</dt>
        <dd>None</dd>
        <dt>output</dt>
        <dd>{tool.multi ? "Next to the originals" : "Next to the original"}</dd>
      </dl>
    </div>
  );

  const stepNames = ["Add files", hasOptions ? "Options" : "Check", "Working", "Done"];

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

      {step === 1 && (
        <div className="ts-body">
          <div className="ts-main card">
            <DropZone
              onFiles={(paths) => void addFiles(paths)}
              accept={tool.accept}
              label={
                files.length === 0
                  ? tool.multi
                    ? "Drop files here"
                    : "Drop a file here"
                  : tool.multi
                    ? "Drop more files"
                    : "Drop another file to replace it"
              }
              hint={tool.accept.join(", ")}
              compact={files.length > 0}
            />
            {files.length > 0 && (
              <ul className="ts-files" data-testid="ts-files">
                {files.map((f, i) => (
                  <li key={f.path} className="ts-file" tabIndex={0} title="Space to open" onKeyDown={spaceLooks(f.path)}>
                    <Thumb file={f} tool={tool} />
                    <div className="ts-file-text">
                      <span className="ts-file-name" title={f.path}>
                        {f.name}
                      </span>
                      <span className="ts-file-meta">{fileMeta(f)}</span>
                    </div>
                    {tool.multi && files.length >= 2 && (
                      <>
                        <button type="button" className="icon-button" title="Earlier" disabled={i === 0} onClick={() => move(i, -1)}>
                          ↑
                        </button>
                        <button
                          type="button"
                          className="icon-button"
                          title="Later"
                          disabled={i === files.length - 1}
                          onClick={() => move(i, 1)}
                        >
                          ↓
                        </button>
                      </>
                    )}
                    <button
                      type="button"
                      className="icon-button"
                      title="Remove"
                      onClick={() => setFiles((now) => now.filter((x) => x.path !== f.path))}
                    >
                      <Icon name="x" size={14} />
                    </button>
                  </li>
                ))}
              </ul>
            )}
            {errorLine}
            <footer className="ts-foot">
              <span className="ts-foot-hint" data-testid="ts-hint">
                {filesHint}
                {tool.id === "merge" && files.length === 1 && " · merging needs at least two"}
              </span>
              {hasOptions ? (
                <button type="button" className="get" disabled={files.length === 0} onClick={() => setStep(2)}>
                  Continue
                </button>
              ) : (
                runButton
              )}
            </footer>
          </div>
          <aside className="ts-side">
            {howCard}
            {whereCard}
          </aside>
        </div>
      )}

      {step === 2 && (
        <div className="ts-body">
          <div className="ts-main">
            {tool.options.map((o) => (
              <OptionCard
                key={o.key}
                option={o}
                value={values[o.key] ?? ""}
                set={(v) => setValues((now) => ({ ...now, [o.key]: v }))}
                onEnter={() => ready && void run()}
              />
            ))}
            {errorLine}
            <footer className="ts-foot card">
              <button type="button" className="quiet" onClick={() => setStep(1)}>
                Back
              </button>
              <span className="ts-foot-hint" data-testid="ts-hint">
                {missingOption(tool, values) ? `${missingOption(tool, values)!.label} is needed` : ""}
              </span>
              {runButton}
            </footer>
          </div>
          <aside className="ts-side">
            <div className="card ts-side-card">
              <div className="eyebrow">Files</div>
              <ul className="ts-file-names">
                {files.map((f) => (
                  <li key={f.path}>
                    <span className="ts-file-name">{f.name}</span>
                    <span className="ts-file-meta">{fileMeta(f)}</span>
                  </li>
                ))}
              </ul>
            </div>
            {howCard}
            {whereCard}
          </aside>
        </div>
      )}

      {step === 3 && (
        <div className="ts-working card" data-testid="ts-working">
          <div className="ts-sheet" aria-hidden="true">
            <span />
            <span />
            <span />
          </div>
          <p className="ts-working-text">{workingText(tool)}</p>
          <p className="ts-working-hint">
            {plural(files.length, "file")} · {formatBytes(inputTotal)} · nothing leaves this computer
          </p>
          <p className="ts-elapsed">{elapsed.toFixed(1)} s</p>
        </div>
      )}

      {step === 4 && result && (
        <Done
          tool={tool}
          result={result}
          inputs={files}
          outputs={outputs}
          look={look}
          reveal={reveal}
          spaceLooks={spaceLooks}
          toNotes={toNotes}
          again={again}
          close={close}
        />
      )}
    </section>
  );
}

function OptionCard({
  option,
  value,
  set,
  onEnter,
}: {
  option: ToolOption;
  value: string;
  set: (v: string) => void;
  onEnter: () => void;
}) {
  const enter = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      onEnter();
    }
  };
  const chooseImage = async () => {
    try {
      const picked = await dialogs.open({
        multiple: false,
        filters: [{ name: "Image", extensions: [...(option.accept ?? [])] }],
      });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) set(path);
    } catch {
      // no dialog outside the shell
    }
  };
  const id = `opt-${option.key}`;
  return (
    <div className="card ts-option" data-option={option.key}>
      <label className="ts-option-label" htmlFor={id}>
        <strong>{option.label}</strong>
      </label>
      {option.kind === "choice" && (
        <div className="ts-choices" role="radiogroup" aria-label={option.label}>
          {option.choices?.map((c) => (
            <button
              key={c.v}
              type="button"
              role="radio"
              aria-checked={c.v === value}
              className={c.v === value ? "ts-choice on" : "ts-choice"}
              onClick={() => set(c.v)}
            >
              <strong>{c.l}</strong>
              {c.d && <span>{c.d}</span>}
            </button>
          ))}
        </div>
      )}
      {option.kind === "select" && (
        <select id={id} value={value} onChange={(e) => set(e.target.value)}>
          {option.choices?.map((c) => (
            <option key={c.v} value={c.v}>
              {c.l}
            </option>
          ))}
        </select>
      )}
      {(option.kind === "text" || option.kind === "password") && (
        <input
          id={id}
          type={option.kind}
          value={value}
          placeholder={option.placeholder}
          onChange={(e) => set(e.target.value)}
          onKeyDown={enter}
        />
      )}
      {option.kind === "file" && (
        <div className="ts-file-option">
          <input id={id} readOnly value={value ? baseName(value) : ""} placeholder="Choose an image…" />
          <button type="button" className="quiet" onClick={() => void chooseImage()}>
            Choose
          </button>
          {value && localUrl(value) && <img className="ts-sig" src={localUrl(value)} alt="" />}
        </div>
      )}
      {option.hint && <p className="field-hint">{option.hint}</p>}
    </div>
  );
}

function Done({
  tool,
  result,
  inputs,
  outputs,
  look,
  reveal,
  spaceLooks,
  toNotes,
  again,
  close,
}: {
  tool: DocumentTool;
  result: ToolResult;
  inputs: FileInfo[];
  outputs: FileInfo[];
  look: (path: string) => void;
  reveal: (path: string) => void;
  spaceLooks: (path: string) => (e: KeyboardEvent) => void;
  toNotes: (path: string) => void;
  again: () => void;
  close: () => void;
}) {
  const saving = totalSaving(tool, inputs, outputs);
  const rows: FileInfo[] = outputs.length
    ? outputs
    : result.files.slice(0, MAX_OUTPUTS).map((path) => ({ path, name: baseName(path) }));
  const extraction = result.extraction;
  const dragOut = (path: string) => (e: DragEvent) => {
    // the shell drags the file itself, so a file manager or a mail program can take it
    e.preventDefault();
    dragFiles({ item: [path], icon: "" }).catch(() => {});
  };

  return (
    <div className="ts-done" data-testid="ts-done">
      <div className="ts-done-bar card">
        <span className="ts-done-check">
          <Icon name="check" size={18} />
        </span>
        <div>
          <strong data-testid="ts-note">Done. {result.note}</strong>
          <p className="ts-done-line" data-testid="ts-done-line">
            {formatBytes(totalBytes(inputs))} → {formatBytes(totalBytes(outputs))}, {saving > 0 && `${saving}% smaller. `}
            {result.files.length === 1 ? "Saved next to the original." : "Saved next to the originals."}
          </p>
        </div>
        <div className="ts-done-actions">
          <button type="button" className="quiet" onClick={again}>
            Another
          </button>
          <button type="button" className="get" onClick={close}>
            All tools
          </button>
        </div>
      </div>

      {extraction ? (
        <div className="card ts-extraction" data-testid="ts-extraction">
          <div className="ts-extraction-head">
            <Chip tone="ready">{`${extraction.rows} rows`}</Chip>
            <span className="field-hint">Check the numbers before you rely on them.</span>
            <button type="button" className="quiet" onClick={() => reveal(extraction.file)}>
              Show CSV
            </button>
          </div>
          <div className="ts-table-wrap">
            <table className="ts-table selectable">
              <thead>
                <tr>
                  {extraction.header.map((h, i) => (
                    <th key={i}>{h}</th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {extraction.preview.map((row, r) => (
                  <tr key={r}>
                    {row.map((cell, c) => (
                      <td key={c}>{cell}</td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        </div>
      ) : (
        <ul className="ts-results" data-testid="ts-results">
          {rows.map((f, i) => {
            const own = rowSaving(tool, i, inputs, f);
            const meta = fileMeta(f);
            return (
              <li
                key={f.path}
                className="ts-result card"
                style={{ animationDelay: `${i * 60}ms` }}
                tabIndex={0}
                draggable
                onDragStart={dragOut(f.path)}
                onKeyDown={spaceLooks(f.path)}
                title="Space to open · drag to a folder or an email"
              >
                <Thumb file={f} tool={tool} />
                <div className="ts-file-text">
                  <span className="ts-file-name" title={f.path}>
                    {f.name}
                  </span>
                  <span className="ts-file-meta">
                    {meta}
                    {own !== null && (
                      <>
                        {meta && " · "}
                        <strong>{own}% smaller</strong>
                      </>
                    )}
                  </span>
                </div>
                {/\.(md|txt)$/.test(f.name) && (
                  <button type="button" className="quiet" onClick={() => toNotes(f.path)}>
                    To Notes
                  </button>
                )}
                <button type="button" className="quiet" title="Open (Space)" onClick={() => look(f.path)}>
                  Look
                </button>
                <button type="button" className="quiet" onClick={() => reveal(f.path)}>
                  Show in folder
                </button>
              </li>
            );
          })}
          {result.files.length > MAX_OUTPUTS && (
            <li className="field-hint">…and {result.files.length - MAX_OUTPUTS} more, in the same folder.</li>
          )}
        </ul>
      )}
    </div>
  );
}
