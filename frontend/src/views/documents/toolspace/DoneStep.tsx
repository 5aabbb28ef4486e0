// Step four: what came out, as result rows to look at, show, drag out or send to Notes, or as the
// table an extraction read.
import type { DragEvent } from "react";
import { Chip } from "../../../components";
import { api } from "../../../lib/api";
import { dragFiles } from "../../../lib/drag";
import { countOf, formatBytes, formatCount } from "../../../lib/format";
import { Icon } from "../../../lib/icons";
import type { DocumentTool, ToolResult } from "../tools";
import { baseName, fileMeta, rowSaving, totalBytes, totalSaving, type FileInfo } from "../workspace";
import { look, MAX_OUTPUTS, spaceLooks } from "./files";
import { Thumb } from "./Thumb";
import { toastError } from "../../../lib/text";

export function DoneStep({
  tool,
  result,
  inputs,
  outputs,
  describing = false,
  toast,
  openNote,
  again,
  close,
}: {
  tool: DocumentTool;
  result: ToolResult;
  inputs: FileInfo[];
  outputs: FileInfo[];
  /** the new files' sizes are still being read: no figures until they are known (and none
   *  when they could not be read) */
  describing?: boolean;
  toast: (text: string, error?: boolean, cause?: unknown) => void;
  openNote: (rel: string) => void;
  again: () => void;
  close: () => void;
}) {
  const reveal = (path: string) => api.reveal(path).catch((e) => toastError(toast, e));
  const toNotes = async (path: string) => {
    try {
      const body = await api.readText(path);
      const title = baseName(path).replace(/\.(md|txt)$/, "");
      const note = await api.notesCreate("Inbox", title, body);
      toast("Saved to Notes");
      openNote(note.rel);
    } catch (e) {
      toastError(toast, e);
    }
  };
  const saving = totalSaving(tool, inputs, outputs);
  const rows: FileInfo[] = outputs.length
    ? outputs
    : result.files.slice(0, MAX_OUTPUTS).map((path) => ({ path, name: baseName(path) }));
  const extraction = result.extraction;
  // Flagged rows come by their number in the file, counted from 1.
  const disagreeing = new Set(extraction?.disagreeing ?? []);
  const unread = new Set(extraction?.unread ?? []);
  const guessed = new Set(extraction?.guessed ?? []);
  const statement = extraction?.mode === "statement";
  // Rows to check before relying on them, each with why; `r` counts the shown rows from 0.
  const doubt = (r: number) =>
    disagreeing.has(r + 1)
      ? "This amount disagrees with the balances"
      : unread.has(r + 1)
        ? extraction?.preview[r]?.[0] === ""
          ? "This row's date could not be read"
          : "This row's amounts could not be read: the balances after it are not checked"
        : guessed.has(r + 1)
          ? statement
            ? "This date could be day first or month first: nothing on the statement shows which"
            : "This total or date is a guess: check it against the receipt"
          : undefined;
  // Flagged rows past those shown are named, so none goes unseen.
  const further = extraction
    ? [...new Set([...disagreeing, ...unread, ...guessed])].filter((n) => n > extraction.preview.length).sort((a, b) => a - b)
    : [];
  const dragOut = (path: string) => (e: DragEvent) => {
    // the shell drags the file itself, so a file manager or a mail program can take it
    e.preventDefault();
    dragFiles({ item: [path], icon: "" }).catch((err) => toastError(toast, err));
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
            {!describing && outputs.length > 0 && (
              <>
                {formatBytes(totalBytes(inputs))} → {formatBytes(totalBytes(outputs))}
                {saving > 0 ? `, ${saving}% smaller. ` : ". "}
              </>
            )}
            {result.files.length === 1 ? "The new file is next to the original." : "The new files are next to the originals."}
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
            <Chip tone="ready">{countOf(extraction.rows, "row")}</Chip>
            {disagreeing.size > 0 && (
              <span className="field-hint warn-text" data-testid="ts-disagreeing">
                The marked amounts are not the change in their balance: check them against the statement.
              </span>
            )}
            {unread.size > 0 && (
              <span className="field-hint warn-text" data-testid="ts-unread">
                The amounts or dates of the marked rows could not be read: check them, and the balances after them, against the statement.
              </span>
            )}
            {guessed.size > 0 && (
              <span className="field-hint warn-text" data-testid="ts-guessed">
                {statement
                  ? "The dates of the marked rows could be day first or month first: check them against the statement."
                  : "The totals or dates of the marked documents are guesses: a total line was not read, or their own lines give another total, or a date could be either way round."}
              </span>
            )}
            {further.length > 0 && (
              <span className="field-hint warn-text" data-testid="ts-further">
                {further.length === 1 ? "Row " : "Rows "}
                {listRows(further)} of the file, past those shown here, {further.length === 1 ? "is" : "are"} marked too:
                check {further.length === 1 ? "it" : "them"} in the CSV.
              </span>
            )}
            {disagreeing.size + unread.size + guessed.size === 0 && (
              <span className="field-hint">Check the numbers before you rely on them.</span>
            )}
            <button type="button" className="quiet" onClick={() => void reveal(extraction.file)}>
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
                  <tr
                    key={r}
                    className={doubt(r) ? "ts-disagrees" : undefined}
                    title={doubt(r)}
                  >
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
                onKeyDown={spaceLooks(f.path, toast)}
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
                  <button type="button" className="quiet" onClick={() => void toNotes(f.path)}>
                    To Notes
                  </button>
                )}
                <button type="button" className="quiet" title="Open (Space)" onClick={() => void look(f.path, toast)}>
                  Look
                </button>
                <button type="button" className="quiet" onClick={() => void reveal(f.path)}>
                  Show in folder
                </button>
              </li>
            );
          })}
          {result.files.length > MAX_OUTPUTS && (
            <li className="field-hint">…and {formatCount(result.files.length - MAX_OUTPUTS)} more, in the same folder.</li>
          )}
        </ul>
      )}
    </div>
  );
}

/** "14", "14 and 20", "14, 20 and 31"; past ten, the first ten and how many more. */
function listRows(rows: number[]): string {
  const shown = rows.slice(0, 10).map(String);
  const more = rows.length - shown.length;
  if (more > 0) return `${shown.join(", ")} and ${formatCount(more)} more`;
  if (shown.length === 1) return shown[0];
  return `${shown.slice(0, -1).join(", ")} and ${shown[shown.length - 1]}`;
}
