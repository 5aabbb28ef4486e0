// Studio's rules that are not drawing: names of files and notes, the text around a flagged moment,
// the engine and the model a step uses.
import { chatOptions, type EngineOption } from "../../components";
import type { Pack, SpeakerTranscript, Transcript, TranscriptSegment } from "../../lib/contract";
import { formatDuration } from "../../lib/format";
import type { ExportSource } from "./exporters";

export type StudioTab = "transcribe" | "meeting" | "record" | "tools";
export const studioTabs: readonly StudioTab[] = ["transcribe", "meeting", "record", "tools"];

/** The tab a hand-over key names; anything else opens "transcribe". */
export const tabFrom = (value: string | null | undefined): StudioTab =>
  studioTabs.includes(value as StudioTab) ? (value as StudioTab) : "transcribe";

/** The transcript Studio shows: every time a number, turns and a speaker count with speaker labels. */
export interface StudioTranscript extends ExportSource {
  engine?: string;
  onDevice?: boolean;
  source?: string;
  speakers?: number;
}

const seconds = (v: unknown, fallback = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

/** Either transcription's answer as Studio keeps it; a time the core could not give counts as 0. */
export function studioTranscript(result: Transcript | SpeakerTranscript, engine: string): StudioTranscript {
  const segments = (result.segments ?? []).map((s) => ({ text: s.text, start: seconds(s.start), duration: seconds(s.duration) }));
  const shown: StudioTranscript = {
    text: typeof result.text === "string" ? result.text : "",
    segments,
    engine: typeof result.engine === "string" && result.engine ? result.engine : engine,
    onDevice: result.onDevice === true,
    source: typeof result.source === "string" ? result.source : undefined,
  };
  if ("turns" in result && Array.isArray(result.turns)) {
    shown.turns = result.turns.map((t) => ({ ...t, start: seconds(t.start), end: seconds(t.end, seconds(t.start)) }));
    shown.speakers = typeof result.speakers === "number" ? result.speakers : undefined;
  }
  return shown;
}

/** The file name of a path. */
export const fileName = (path: string): string => path.slice(path.lastIndexOf("/") + 1);

/** A path without the extension of its file name. */
export function withoutExtension(path: string): string {
  const slash = path.lastIndexOf("/");
  const dot = path.lastIndexOf(".");
  return dot > slash + 1 ? path.slice(0, dot) : path;
}

/** Where an export of the transcript of `source` is proposed: beside it, or "transcript" + suffix. */
export const exportPath = (source: string | undefined, suffix: string): string =>
  (source ? withoutExtension(source) : "transcript") + suffix;

/** Translated captions: "talk.sp.srt" for Spanish, "talk.ch.srt" for either Chinese. */
export const translatedSrtPath = (source: string | undefined, language: string): string =>
  `${source ? withoutExtension(source) : "captions"}.${language.slice(0, 2).toLowerCase()}.srt`;

/** The engine a transcription sends, and the GPU model to store first for a "py-stt:" choice. */
export function sentEngine(choice: string): { engine: string; mlxModel?: string } {
  return choice.startsWith("py-stt:") ? { engine: "py-stt", mlxModel: choice.slice(7) } : { engine: choice };
}

/** The model for summaries, chapters and clean-up: the summary model, the clean-up model, or the first installed. */
export function chosenModel(summaryModel: string, cleanupModel: string, options: readonly EngineOption[]): string | null {
  return summaryModel || cleanupModel || options.find((o) => o.installed)?.value || null;
}

/** The model that translates captions: the first installed one that can translate, else the usual choice. */
export function translationModel(packs: readonly Pack[], builtIn: boolean | undefined, fallback: string | null): string | null {
  const translator = chatOptions(packs, builtIn).find((o) => o.installed && o.pack?.capabilities?.includes("translate"));
  return translator?.value ?? fallback;
}

const CONTEXT_CHARS = 240;

/** What was said around a moment: a few segments before and after the one playing then. */
export function momentContext(segments: readonly TranscriptSegment[], seconds: number): string {
  if (segments.length === 0) return "";
  let i = segments.findIndex((s) => s.start <= seconds && seconds <= s.start + s.duration + 0.4);
  if (i < 0) {
    const after = segments.findIndex((s) => s.start > seconds);
    i = after < 0 ? segments.length - 1 : Math.max(0, after - 1);
  }
  return segments
    .slice(Math.max(0, i - 2), i + 4)
    .map((s) => s.text.trim())
    .join(" ")
    .replace(/\s+/g, " ")
    .slice(0, CONTEXT_CHARS);
}

export interface Mark {
  at: string;
  text: string;
}

/** The flagged moments as a summary and a note list them. */
export const marksOf = (flags: readonly number[], segments: readonly TranscriptSegment[]): Mark[] =>
  flags.map((seconds) => ({ at: formatDuration(seconds), text: momentContext(segments, seconds) }));

/** The note of a transcript: its title and Markdown body. */
export function transcriptNote(source: string | undefined, text: string, marks: readonly Mark[]): { title: string; body: string } {
  const title = source ? `Transcript · ${fileName(source)}` : "Transcript";
  const moments = marks.length
    ? `\n## Flagged moments\n\n${marks.map((m) => `- **${m.at}** ${m.text}\n`).join("")}`
    : "";
  return { title, body: `# ${title}\n${moments}\n${text}\n` };
}

/** An action item's line: "☐ task · owner · due date". */
export const actionLine = (a: { task: string; owner?: string; due?: string }): string =>
  `☐ ${a.task}${a.owner ? ` · ${a.owner}` : ""}${a.due ? ` · due ${a.due}` : ""}`;

export const NO_MODEL = "Download a language model first, in Models.";

/** A command's failure as the text the core gave. */
