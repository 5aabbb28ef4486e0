// The rules of a tool's workspace that do not need the page: which files it keeps, when it may
// run, how a file is described and what was saved.
import { extensionOf } from "../../components/DropZone";
import { countOf, formatBytes, formatDuration } from "../../lib/format";
import type { DocumentTool, OptionValues } from "./tools";

/** The per-file record of `file_preview`; every member but path and name may be missing. */
export interface FileInfo {
  path: string;
  name: string;
  bytes?: number;
  kind?: string;
  pages?: number;
  width?: number;
  height?: number;
  seconds?: number;
  locked?: boolean;
  hasText?: boolean;
  thumb?: string;
}

export const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/** The meta line of a file: size, pages, picture size, length, and whether it is locked or a scan. */
export function fileMeta(f: FileInfo): string {
  const parts: string[] = [];
  if (typeof f.bytes === "number") parts.push(formatBytes(f.bytes));
  if (typeof f.pages === "number") parts.push(countOf(f.pages, "page"));
  if (f.width && f.height && f.kind !== "pdf") parts.push(`${f.width} × ${f.height}`);
  if (typeof f.seconds === "number") parts.push(formatDuration(f.seconds));
  if (f.locked) parts.push("locked");
  if (f.kind === "pdf" && f.hasText === false) parts.push("scan");
  return parts.join(" · ");
}

/** The paths a tool takes, and the error to show for those it leaves out (empty when none). */
export function acceptedPaths(tool: DocumentTool, paths: readonly string[]): { kept: string[]; skipped: string } {
  const kept = paths.filter((p) => tool.accept.includes(extensionOf(p)));
  const left = paths.length - kept.length;
  const skipped = left ? `${countOf(left, "file")} skipped: not ${tool.accept.slice(0, 4).join(", ")}` : "";
  return { kept, skipped };
}

/** Of the accepted paths, those to add: new ones for a several-file tool, the first for a one-file tool. */
export function pathsToAdd(tool: DocumentTool, kept: readonly string[], listed: readonly string[]): string[] {
  if (!tool.multi) return kept.slice(0, 1);
  const seen = new Set(listed);
  return kept.filter((p) => !seen.has(p) && (seen.add(p), true));
}

const blank = (v: string | undefined) => !(v ?? "").trim();

/** The first required option still blank, or none. */
export const missingOption = (tool: DocumentTool, values: OptionValues) =>
  tool.options.find((o) => o.required && blank(values[o.key]));

export function isReady(tool: DocumentTool, fileCount: number, values: OptionValues): boolean {
  if (fileCount === 0) return false;
  if (tool.id === "merge" && fileCount < 2) return false;
  return !missingOption(tool, values);
}

const sumBytes = (files: readonly FileInfo[]) => files.reduce((n, f) => n + (f.bytes ?? 0), 0);

/** The one rule for a saving, as the core's notes tell it too: the nearest whole percent. */
const percentSmaller = (before: number, after: number) => Math.round(100 - (after * 100) / before);

/** The saving over the whole job, for the tools that make files smaller; 0 when there is none to tell. */
export function totalSaving(tool: DocumentTool, inputs: readonly FileInfo[], outputs: readonly FileInfo[]): number {
  if (tool.id !== "compress" && tool.id !== "shrink") return 0;
  const before = sumBytes(inputs);
  const after = sumBytes(outputs);
  return before > 0 && after > 0 ? percentSmaller(before, after) : 0;
}

/** The saving of one result file against its input (the one at the same place, or the only one). */
export function rowSaving(tool: DocumentTool, index: number, inputs: readonly FileInfo[], output: FileInfo): number | null {
  if (!["compress", "shrink", "media"].includes(tool.id)) return null;
  const input = inputs.length === 1 ? inputs[0] : inputs[index];
  const before = input?.bytes ?? 0;
  const after = output.bytes;
  if (!before || typeof after !== "number" || after >= before) return null;
  // a saving that rounds to nothing is not told as "0% smaller"
  return percentSmaller(before, after) || null;
}

export const totalBytes = sumBytes;

/** The name to save a document's Markdown under: its path with the file's last extension made ".md"
 *  (a dot in a folder's name is not an extension). */
export function markdownPath(source: string): string {
  const dot = source.lastIndexOf(".");
  return `${dot > source.lastIndexOf("/") ? source.slice(0, dot) : source}.md`;
}

/** A note's title from Markdown: its first line without a leading "#" and the spaces after it. */
export function markdownTitle(markdown: string): string {
  const first = markdown.split("\n", 1)[0].replace(/^#+\s*/, "").trim();
  return first || "Document";
}
