// Transcripts written out as captions, research formats and CSV. Pure functions of the transcript
// as Studio holds it; Studio writes their text through the save dialog.
import type { TranscriptSegment } from "../../lib/contract";
import { formatTimestamp } from "../../lib/format";

export interface Cue {
  text: string;
  start: number;
  duration: number;
}

/** A speaker's passage with its times in seconds. */
export interface TimedTurn {
  speaker: number;
  label: string;
  start: number;
  end: number;
  text: string;
}

export interface ExportSource {
  text: string;
  segments: readonly TranscriptSegment[];
  turns?: readonly TimedTurn[];
}

export type ExportKey = "srt" | "vtt" | "txt" | "md" | "docx" | "nvivo" | "maxqda" | "csv";

export interface ExportFormat {
  key: ExportKey;
  label: string;
  /** appended to the source's path without its extension */
  suffix: string;
  /** offered only when the transcript has segments */
  timed: boolean;
}

/** The "Export…" menu, in its order. */
export const exportFormats: readonly ExportFormat[] = [
  { key: "srt", label: "Captions · SRT", suffix: ".srt", timed: true },
  { key: "vtt", label: "Captions · VTT", suffix: ".vtt", timed: true },
  { key: "txt", label: "Plain text", suffix: ".txt", timed: false },
  { key: "md", label: "Markdown", suffix: ".md", timed: false },
  { key: "docx", label: "Word (.docx)", suffix: ".docx", timed: false },
  { key: "nvivo", label: "NVivo (.txt with [hh:mm:ss])", suffix: " nvivo.txt", timed: true },
  { key: "maxqda", label: "MAXQDA (.txt with #hh:mm:ss-0#)", suffix: " maxqda.txt", timed: true },
  { key: "csv", label: "CSV (start, end, speaker, text)", suffix: ".csv", timed: true },
];

/** The formats a transcript can be exported to. */
export const offeredFormats = (t: ExportSource): ExportFormat[] =>
  exportFormats.filter((f) => !f.timed || t.segments.length > 0);

const MAX_CUE_PIECES = 7;
const MAX_GAP = 1.2;
const MIN_CUE = 0.5;

/** Segments joined into caption cues: short ones that follow closely share a cue. */
export function mergeCues(segments: readonly TranscriptSegment[]): Cue[] {
  const cues: Cue[] = [];
  let cue: Cue | null = null;
  for (const s of segments) {
    if (!cue) {
      cue = { text: s.text, start: s.start, duration: s.duration };
      continue;
    }
    const full = cue.text.split(/\s+/).length >= MAX_CUE_PIECES;
    const apart = s.start > cue.start + cue.duration + MAX_GAP;
    if (full || apart) {
      cues.push(cue);
      cue = { text: s.text, start: s.start, duration: s.duration };
    } else {
      cue = {
        text: `${cue.text} ${s.text}`.replace(/\s+/g, " ").trim(),
        start: cue.start,
        duration: s.start + s.duration - cue.start,
      };
    }
  }
  if (cue) cues.push(cue);
  return cues;
}

const timeLine = (c: Cue, separator: string) =>
  `${formatTimestamp(c.start, separator)} --> ${formatTimestamp(c.start + Math.max(c.duration, MIN_CUE), separator)}`;

/** SubRip of cues as they stand (translated cues keep the cuts of the original). */
export function cuesToSrt(cues: readonly Cue[]): string {
  return cues.map((c, i) => `${i + 1}\n${timeLine(c, ",")}\n${c.text.trim()}\n`).join("\n");
}

export function toSrt(segments: readonly TranscriptSegment[]): string {
  return cuesToSrt(mergeCues(segments));
}

export function toVtt(segments: readonly TranscriptSegment[]): string {
  return `WEBVTT\n\n${mergeCues(segments)
    .map((c) => `${timeLine(c, ".")}\n${c.text.trim()}\n`)
    .join("\n")}`;
}

const two = (n: number) => String(n).padStart(2, "0");

/** hh:mm:ss, each part rounded down. */
export function formatHms(seconds: number): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${two(Math.floor(total / 3600))}:${two(Math.floor((total % 3600) / 60))}:${two(total % 60)}`;
}

export interface Row {
  start: number;
  end: number;
  speaker: string;
  text: string;
}

/**
 * One row per speaker turn, or per caption cue when there are none. A turn's speaker is its label
 * (an enrolled name or "Speaker <n>"), so the exports name people as the transcript does.
 */
export function transcriptRows(t: ExportSource): Row[] {
  if (t.turns && t.turns.length > 0)
    return t.turns.map((turn) => ({
      start: turn.start,
      end: turn.end,
      speaker: turn.label?.trim() || `Speaker ${turn.speaker}`,
      text: turn.text,
    }));
  return mergeCues(t.segments).map((c) => ({ start: c.start, end: c.start + c.duration, speaker: "", text: c.text.trim() }));
}

const said = (r: Row) => (r.speaker ? `${r.speaker}: ${r.text}` : r.text);

export function toNvivo(t: ExportSource): string {
  return `${transcriptRows(t)
    .map((r) => `[${formatHms(r.start)}] ${said(r)}`)
    .join("\n")}\n`;
}

export function toMaxqda(t: ExportSource): string {
  return `${transcriptRows(t)
    .map((r) => `#${formatHms(r.start)}-0# ${said(r)}`)
    .join("\n\n")}\n`;
}

/** A CSV value, quoted when it holds a quote, a comma or a line break of either kind. */
export function csvField(value: string): string {
  return /[",\n\r]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value;
}

export function toCsv(t: ExportSource): string {
  const rows = transcriptRows(t).map(
    (r) => `${r.start.toFixed(2)},${r.end.toFixed(2)},${csvField(r.speaker)},${csvField(r.text)}`,
  );
  return `${["start,end,speaker,text", ...rows].join("\n")}\n`;
}

/** "[mm:ss] text" per row, what the chapter model is given. */
export function chapterLines(t: ExportSource): string {
  return transcriptRows(t)
    .map((r) => `[${formatHms(r.start).replace(/^\d+:/, "")}] ${r.text}`)
    .join("\n");
}

/** The file a format writes: text for the save dialog, or Markdown for the Word writer. */
export function exportContent(key: ExportKey, t: ExportSource): { text: string } | { markdown: string } {
  switch (key) {
    case "srt":
      return { text: toSrt(t.segments) };
    case "vtt":
      return { text: toVtt(t.segments) };
    case "txt":
    case "md":
      return { text: t.text };
    case "docx":
      return { markdown: `# Transcript\n\n${t.text}` };
    case "nvivo":
      return { text: toNvivo(t) };
    case "maxqda":
      return { text: toMaxqda(t) };
    case "csv":
      return { text: toCsv(t) };
  }
}
