// The types of what the core answers and sends: per client method its positional arguments and
// its result, per event its payload. The method and key table itself is `commands` in commands.ts;
// contract.test.ts checks both against the program's own table (`harlum-call --describe`).
import type { commands } from "./commands";

// ---- records -------------------------------------------------------------------------------

export interface NativeCaps {
  sttOnDevice?: boolean;
  sttLocales?: number;
  sttLocaleIds?: string[];
  tts?: boolean;
  voices?: number;
  ocr?: boolean;
  pdf?: boolean;
  removeBg?: boolean;
  foundationModels?: boolean;
  macos?: string;
  /** where reminders and events go: the desktop's calendar service, or files of our own */
  calendar?: "eds" | "files";
  /** set instead of the flags when the native helper could not answer */
  error?: string;
  [key: string]: unknown;
}

/** The local HTTP interface: the stored switch and port, the port it listens on, the token. */
export interface LocalApiStatus {
  enabled: boolean;
  port: number;
  /** null while it is stopped */
  running: number | null;
  token: string;
  /** why the last start failed; null once a server starts or the switch is turned off */
  error?: string | null;
}

export interface Hardware {
  arch: string;
  memory_gb: number;
  tier: "A" | "B" | "C";
}

export interface Caps {
  app_version: string;
  hardware: Hardware;
  native: NativeCaps;
  vault: string;
  hotkey: string;
}

export interface PackFile {
  url: string;
  name: string;
  sha256?: string;
}

/** A catalogue entry as `list_packs` reports it. */
export interface Pack {
  id: string;
  kind: "engine" | "model" | "mlx" | "sidecar";
  label: string;
  description: string;
  capabilities: string[];
  tier_min: "A" | "B" | "C";
  size_mb: number;
  url: string;
  sha256: string | null;
  archive: "tar" | "zip" | "file";
  license: string;
  engine: string | null;
  args: string[];
  prestage: boolean;
  files: PackFile[];
  repo: string;
  experimental: boolean;
  group: string;
  prompt: string;
  langs: string[];
  installed: boolean;
  downloading: boolean;
  /** the pack's folder */
  path: string;
  fits_tier: boolean;
  /** false for an MLX pack where no MLX runtime can run: offer no download */
  available: boolean;
  /** why the pack is not available; present only when `available` is false */
  unavailable_reason?: string;
}

export type PackPhase = "starting" | "downloading" | "verifying" | "extracting" | "installed" | "error" | "cancelled";

export interface PackProgress {
  id: string;
  downloaded: number;
  total: number;
  phase: PackPhase;
  error?: string;
}

export interface AdvisedPack {
  id: string;
  label: string;
  size_mb: number;
  why: string;
}

export interface HardwareAdvice {
  hardware: { chip: string; memory_gb: number; cores: number; tier: "A" | "B" | "C"; apple_silicon: boolean };
  disk: { free_bytes: number; packs_mb: number };
  summary: string;
  groups: {
    capability: string;
    label: string;
    does: string;
    recommended: { id: string; label: string; size_mb: number; installed: boolean } | null;
    comfortable: AdvisedPack[];
    slow: AdvisedPack[];
    too_big: AdvisedPack[];
  }[];
  notes: string[];
  comfortable_ceiling_mb: number;
}

/** A stopped screen recording: the MP4, its length from the start to the stop, its size. */
export interface ScreenRecordingResult {
  path: string;
  seconds: number;
  bytes: number;
  mic: boolean;
  /** the recorder failed while recording; the file holds what was written before */
  error?: string;
}

export type ScreenRecordingStatus =
  | { recording: false; seconds: number }
  | { recording: true; seconds: number; path: string; mic: boolean };

/** A line of the screen recorder after its start: the answer, a failure, or a warning. */
export interface ScreenRecorderLine {
  path?: string;
  duration?: number;
  bytes?: number;
  width?: number;
  height?: number;
  mic?: boolean;
  audio?: boolean;
  error?: string;
  warning?: string;
  [key: string]: unknown;
}

export interface ChatMessage {
  role: "system" | "user" | "assistant";
  content: string;
  /** a stored answer the engine stopped giving half way, kept as far as it came */
  cut?: boolean;
}

export interface ChatSummary {
  id: string;
  title: string;
  model: string;
  /** seconds since 1970 */
  updated: number;
  turns: number;
  preview: string;
}

export interface StoredChat {
  id: string;
  title: string;
  model: string;
  created: number;
  updated: number;
  messages: ChatMessage[];
}

export interface NoteSummary {
  rel: string;
  path: string;
  title: string;
  folder: string;
  /** seconds since 1970 */
  modified: number;
  created: number;
  words: number;
  preview: string;
  tags: string[];
  pinned: boolean;
  /** present (true) only for a note past the size a note may have: listed, never opened here */
  too_large?: boolean;
}

/** The embeddings index after an update: files indexed, chunks, files embedded this time. */
export interface IndexStats {
  backend: string;
  notes: number;
  chunks: number;
  reindexed: number;
}

/** A passage found by meaning; `rel` is a vault path or "file:" and an absolute path. */
export interface SemanticHit {
  rel: string;
  title: string;
  text: string;
  /** null when not a number */
  score: number | null;
}

export interface Note extends NoteSummary {
  body: string;
  frontmatter: Record<string, unknown>;
  read_minutes: number;
}

export interface FolderNode {
  name: string;
  rel: string;
  /** notes here and below */
  count: number;
  children: FolderNode[];
}

export interface NoteHit {
  rel: string;
  title: string;
  snippet: string;
  score: number;
}

export interface HistoryEntry {
  /** seconds since 1970 */
  ts: number;
  text: string;
  engine: string;
  pasted: boolean;
  /** null when the length was not a number */
  seconds: number | null;
  cleaned: boolean;
}

export interface HotkeyBindings {
  dictation: string;
  screen: string;
  rewrite: string;
  grab: string;
}

/** A shortcut that could not be set up, with the reason. */
export interface HotkeyFailure {
  binding: keyof HotkeyBindings;
  shortcut: string;
  message: string;
}

export interface HotkeysState {
  failures: HotkeyFailure[];
}

export type AutomationAction = "transcribe" | "convert" | "cutout" | "denoise" | "shrink" | "extract" | "searchable";

/** A watched folder and the job done on every new file in it. */
export interface AutomationRule {
  id: string;
  folder: string;
  /** one of AutomationAction; another text is kept but matches no file */
  action: string;
  enabled: boolean;
}

/** The outcome of one automation job. */
export type AutomationDone = { file: string; action: string } & ({ output: string } | { error: string });

export interface PrivacyArea {
  key: "vault" | "packs" | "settings" | "logs" | "temp";
  label: string;
  path: string;
  bytes: number;
  exists: boolean;
  /** Why the area's folder cannot be told; such an area is never wiped. */
  unavailable?: string;
}

export interface PrivacyReport {
  areas: PrivacyArea[];
  hosts: string[];
  network: string[];
}

export interface TranscriptSegment {
  text: string;
  start: number;
  duration: number;
  confidence?: number;
}

/** Every engine answers text and segments; the rest depends on the engine. */
export interface Transcript {
  text: string;
  segments: TranscriptSegment[];
  engine?: string;
  onDevice?: boolean;
  locale?: string;
  /** the transcribed file */
  source?: string;
  [key: string]: unknown;
}

/** One passage of a transcript with speaker labels; `speaker` is the label's place in order of appearance. */
export interface SpeakerTurn {
  speaker: number;
  label: string;
  start: number | null;
  end: number | null;
  text: string;
}

/** A transcript with speaker labels: `text` is one "**<label>** (mm:ss.s): <text>" line per turn. */
export interface SpeakerTranscript {
  text: string;
  /** `text` is "<label>: <text>"; times in seconds */
  segments: { text: string; start: number | null; duration: number | null }[];
  turns: SpeakerTurn[];
  speakers: number;
  engine: string;
  onDevice: true;
  source: string;
}

/** A voice sample kept under a person's name, at most 20 seconds long. */
export interface EnrolledVoice {
  name: string;
  path: string;
  seconds: number;
}

/** What the model made of a transcript: only `template` is certain, the rest is the model's. */
export interface MeetingSummary {
  template: string;
  title?: string;
  summary?: string;
  decisions?: string[];
  actions?: { task: string; owner?: string; due?: string }[];
  followups?: string[];
  sections?: { heading: string; text: string }[];
  /** flagged moments, added by the page */
  marks?: { at: string; text: string }[];
  [key: string]: unknown;
}

export interface Chapter {
  /** seconds; null when the model gave no finite time */
  start: number | null;
  title: string;
}

export interface SummaryTemplate {
  id: string;
  label: string;
  sections: string[];
}

/** The home view's figures. */
export interface HomeStats {
  dictations: number;
  words: number;
  words_today: number;
  notes: number;
  /** catalogue sizes of the installed packs, added up */
  packs_mb: number;
  engine_loaded: boolean;
}

/** A recent recording or file (with `path`) or note (with `rel` and `preview`); `when` in seconds. */
export interface RecentItem {
  kind: "recording" | "file" | "note";
  title: string;
  when: number;
  path?: string;
  rel?: string;
  preview?: string;
}

export interface FilePreview {
  path: string;
  /** a preview image of the file */
  thumb?: string;
}

/** Text read from a picture: line boxes from the bottom edge, word boxes from the top, as fractions. */
export interface OcrResult {
  text: string;
  lines: { text: string; confidence: number; x: number; y: number; w: number; h: number }[];
  width: number;
  height: number;
  words?: { t: string; x: number; y: number; w: number; h: number }[];
}

/** kind: pdf, html, docx, pptx, xlsx, image, or a plain text file's extension (md, txt, csv, …);
 * pages: PDF pages, slides or sheets, else 1 */
export interface OpenedDocument { markdown: string; kind: string; pages: number; ocr_used: boolean; source: string }
/** The answer of a conversion or PDF operation: the files written, the target, one line for the user. */
export interface ConvertResult {
  files: string[];
  target: string;
  note: string;
}

/**
 * A data extraction: the CSV written, "table" or the mode passed in, the number of data rows,
 * the column names, the first 12 rows cell for cell as the file holds them (a cell that would run
 * as a spreadsheet formula starts with an apostrophe), and one line for the user. The flagged rows
 * are named by their number in the file (data rows counted from 1), however far down they are. In
 * statement mode, `disagreeing` lists the rows whose amount is not the change between their
 * balance and their neighbour's, or whose balance the statement's balance line ("Closing balance
 * …") contradicts, and `unread` the rows whose amounts could not be read (the balances after them
 * are checked against nothing). In fields mode, `guessed` lists the rows whose total is a guess
 * (no total line was read, or the receipt's own lines give another), whose total line's figure did
 * not come out, or whose date could be day first or month first; in statement mode, the rows whose
 * date could be either way round. Each is absent when there are none.
 */
export interface ExtractResult {
  file: string;
  mode: string;
  rows: number;
  header: string[];
  preview: string[][];
  note: string;
  disagreeing?: number[];
  unread?: number[];
  guessed?: number[];
}

// ---- commands ------------------------------------------------------------------------------

/**
 * Arguments and result of every method whose command the core has, and of the methods awaiting
 * the core that the page already calls.
 */
/** a system voice (espeak-ng's, quality always 1) */
export interface SystemVoice {
  id: string;
  name: string;
  language: string;
  quality: number;
  gender: number;
}

export interface MemoLevel { recording: boolean; seconds: number; level: number }
/** A saved voice memo: `rel` is "Attachments/<file name>"; 96 peaks in 0.02..1. */
export interface MemoReply { path: string; rel: string; seconds: number | null; peaks: number[]; title: string }
/** Without `audio` when no filler was found. */
export interface FillerReply { audio?: string; removed: number; before?: number | null; after?: number | null; note: string }
export interface PeaksReply { peaks: number[]; seconds: number | null }

interface Typed {
  caps: { args: []; result: Caps };
  packs: { args: []; result: Pack[] };
  install: { args: [id: string]; result: null };
  cancelInstall: { args: [id: string]; result: null };
  remove: { args: [id: string]; result: null };
  filePreview: { args: [paths: string[]]; result: FilePreview[] };
  ocr: { args: [path: string, lang?: string]; result: OcrResult };
  removeBg: { args: [path: string]; result: { path: string; width: number; height: number; instances: number } };
  /** the targets to offer for a file extension */
  convertTargets: { args: [ext: string]; result: string[] };
  convertFiles: { args: [inputs: string[], target: string, outDir?: string]; result: ConvertResult };
  /** mode: "table" (any other text too), "fields" or "receipts", "statement" */
  extractData: { args: [inputs: string[], mode: string, outDir?: string]; result: ExtractResult };
  /** a document or picture read as markdown (scanned PDF pages recognised) */
  convert: { args: [path: string]; result: OpenedDocument };
  /** writes the markdown as a Word document; headings keep their sizes */
  saveDocx: { args: [path: string, markdown: string]; result: null };
  saveTextFile: { args: [path: string, content: string]; result: null };
  transcribe: { args: [path: string, engine: string, locale?: string]; result: Transcript };
  /** progress through "transcribe-progress"; `nameSpeakers` names speakers after enrolled voices */
  transcribeWithSpeakers: {
    args: [path: string, engine: string, locale?: string, speakers?: number, nameSpeakers?: boolean];
    result: SpeakerTranscript;
  };
  /** the WAV path; "meeting-state" follows */
  meetingStart: { args: []; result: string };
  /** the WAV path, also when the recorder ended early ("meeting-state" then carries `error`) */
  meetingStop: { args: []; result: string };
  voicesList: { args: []; result: EnrolledVoice[] };
  voiceEnroll: { args: [name: string, path: string]; result: EnrolledVoice };
  voiceDelete: { args: [name: string]; result: null };
  /** the display name of a call application that is running, or null */
  callAppRunning: { args: []; result: string | null };
  chat: {
    args: [requestId: string, model: string, messages: ChatMessage[], temperature?: number];
    result: string;
  };
  translate: {
    args: [requestId: string, model: string, text: string, target: string, source?: string, tone?: string];
    result: string;
  };
  cleanup: { args: [text: string, model: string]; result: string };
  openVault: { args: []; result: null };
  reveal: { args: [path: string]; result: null };
  setHotkey: { args: [shortcut: string]; result: null };
  getHotkey: { args: []; result: string };
  dictationStart: { args: []; result: null };
  /** the dictated text */
  dictationStop: { args: []; result: string };
  /** records until the speaker falls silent, then types the text where it was started */
  dictationHandsFree: { args: []; result: null };
  openSettingsPane: { args: [pane: string]; result: null };
  /** the panes openSettingsPane can show on this computer */
  settingsPanes: { args: []; result: string[] };
  accessibilityTrusted: { args: []; result: boolean };
  apiStatus: { args: []; result: LocalApiStatus };
  apiApply: { args: [enabled: boolean, port: number, regenerate?: boolean]; result: LocalApiStatus };
  notesTree: { args: []; result: FolderNode };
  notesList: { args: [folder: string, recursive: boolean]; result: NoteSummary[] };
  notesRead: { args: [rel: string]; result: Note };
  notesWrite: { args: [rel: string, body: string, frontmatter?: Record<string, unknown>]; result: null };
  /** the new folder's vault-relative path */
  notesCreateFolder: { args: [parent: string, name: string]; result: string };
  notesCreate: { args: [folder: string, title: string, body?: string]; result: NoteSummary };
  notesRename: { args: [rel: string, title: string]; result: NoteSummary };
  notesMove: { args: [rel: string, folder: string]; result: NoteSummary };
  notesTrash: { args: [rel: string]; result: null };
  /** the new pinned state */
  notesTogglePin: { args: [rel: string]; result: boolean };
  notesDaily: { args: []; result: NoteSummary };
  notesSearch: { args: [query: string, limit?: number]; result: NoteHit[] };
  notesAppend: { args: [rel: string, text: string]; result: null };
  historyList: { args: [limit?: number]; result: HistoryEntry[] };
  historyClear: { args: []; result: null };
  noteRecordStart: { args: []; result: null };
  noteRecordLevel: { args: []; result: MemoLevel };
  noteRecordCancel: { args: []; result: null };
  noteRecordStop: { args: [title?: string]; result: MemoReply };
  audioPeaks: { args: [path: string, buckets?: number]; result: PeaksReply };
  /** the cleaned WAV's path */
  denoise: { args: [path: string]; result: string };
  separateVocals: { args: [path: string]; result: { vocals: string; accompaniment: string } };
  removeFillers: { args: [path: string, engine: string, locale?: string]; result: FillerReply };
  liveStart: { args: [source: string, locale?: string, translateTo?: string, model?: string]; result: null };
  liveStop: { args: []; result: null };
  wakeStart: { args: []; result: null };
  wakeStop: { args: []; result: null };
  /** whether the keyword spotter runs */
  wakeStatus: { args: []; result: boolean };
  liveCloseOverlay: { args: []; result: null };
  chatsList: { args: []; result: ChatSummary[] };
  chatsRead: { args: [id: string]; result: StoredChat };
  chatsSave: { args: [id: string, model: string, messages: ChatMessage[], title?: string]; result: ChatSummary };
  chatsRename: { args: [id: string, title: string]; result: null };
  chatsDelete: { args: [id: string]; result: null };
  /** the selected text, copied through the clipboard */
  selectionCapture: { args: []; result: string };
  /** whether the text was pasted */
  selectionReplace: { args: [text: string]; result: boolean };
  paletteShow: { args: [text?: string]; result: null };
  windowHide: { args: [label: string]; result: null };
  meetingSummarize: {
    args: [requestId: string, model: string, transcript: string, template?: string];
    result: MeetingSummary;
  };
  meetingPlain: { args: [summary: MeetingSummary]; result: string };
  meetingChapters: { args: [requestId: string, model: string, lines: string]; result: Chapter[] };
  templatesList: { args: []; result: SummaryTemplate[] };
  snippetsExpand: { args: [text: string]; result: string };
  codeModeApply: { args: [text: string]; result: string };
  readText: { args: [path: string]; result: string };
  quickLook: { args: [path: string]; result: null };
  playSound: { args: [name?: string]; result: null };
  hardwareAdvice: { args: []; result: HardwareAdvice };
  homeStats: { args: []; result: HomeStats };
  homeRecent: { args: [limit?: number]; result: RecentItem[] };
  /** "<service> will be asked for again" */
  permissionReset: { args: [kind: string]; result: string };
  relaunch: { args: []; result: null };
  meetingMarkdown: { args: [summary: MeetingSummary, transcript: string]; result: string };
  hotkeysGet: { args: []; result: HotkeyBindings };
  hotkeysFailures: { args: []; result: HotkeysState };
  hotkeysSet: { args: [dictation: string, screen: string, rewrite: string, grab?: string]; result: HotkeyBindings };
  automationsList: { args: []; result: AutomationRule[] };
  automationsSave: { args: [rules: AutomationRule[]]; result: null };
  /** the action's output text (a path, or a note's vault-relative path) */
  automationsRun: { args: [path: string, action: string]; result: string };
  privacyReport: { args: []; result: PrivacyReport };
  photoUpscale: { args: [image: string]; result: { path: string; width: number; height: number } };
  /** points as [x, y] fractions of the picture; labels 1 (include) or 0 (exclude) */
  photoSelect: { args: [image: string, points: [number, number][], labels: number[]]; result: { mask: string; cutout: string } };
  /** the erased picture's path */
  photoErase: { args: [image: string, mask: string]; result: string };
  /** the portrait's path */
  photoBlur: { args: [image: string, x: number, y: number, strength: number]; result: string };
  /** the depth map's path (temporary folder) */
  photoDepth: { args: [image: string]; result: string };
  /** the bytes the area held */
  privacyWipe: { args: [area: "packs" | "logs" | "temp"]; result: number };

  /** the system embedder's reply as it gave it (not scaled to unit length) */
  embed: { args: [texts: string[]]; result: { dimension: number; count: number; vectors: number[][] } };
  notesIndex: { args: []; result: IndexStats };
  /** best first; `k` defaults to 8 */
  notesSemanticSearch: { args: [query: string, k?: number]; result: SemanticHit[] };
  /** the answer streams as "chat-token"/"chat-done" under `requestId` */
  notesAsk: {
    args: [requestId: string, model: string, question: string, scopeRel?: string];
    result: { answer: string; sources: SemanticHit[]; steps: string[] };
  };
  voices: { args: []; result: { voices: SystemVoice[] } };
  /** engine "apple": the helper's answer; other engines: the played scratch file */
  speak: {
    args: [text: string, engine: string, voice?: string, rate?: number, speaker?: number];
    result: { spoken: true; voice: string } | { path: string; played: boolean };
  };
  /** the path of the new WAV file in the vault's Attachments */
  ttsToFile: { args: [text: string, engine: string, voice?: string, rate?: number, speaker?: number]; result: string };
  /** the number of parts; "tts-part" and "tts-done" follow */
  readAloudStart: {
    args: [requestId: string, text: string, engine: string, voice?: string, rate?: number, speaker?: number];
    result: number;
  };
  readAloudCancel: { args: [requestId: string]; result: null };
  reminderAdd: {
    args: [title: string, notes?: string, due?: string];
    result: { ok: true; id: string; title: string; due: string };
  };
  eventAdd: {
    args: [title: string, start: string, end?: string, notes?: string];
    result: { ok: true; id: string; title: string; start: string };
  };

  /** a new note from a web page, in "Inbox" when no folder is given */
  notesClipUrl: { args: [url: string, folder?: string]; result: NoteSummary };

  /** the text read from a region the user picks; it is also on the clipboard */
  screenGrabText: { args: []; result: string };
  /** the path of the captured PNG (scratch folder); fails with "capture cancelled" */
  screenCapture: { args: []; result: string };
  /** model "apple-ocr" or a language model; the answer also streams as "chat-token"/"chat-done" */
  screenAsk: { args: [requestId: string, model: string, image: string, prompt: string]; result: string };
  /** the MP4 being written; region "x,y,w,h" */
  screenRecordStart: { args: [mic?: boolean | null, region?: string | null]; result: string };
  screenRecordStop: { args: []; result: ScreenRecordingResult };
  screenRecordStatus: { args: []; result: ScreenRecordingStatus };

  // awaiting the core
  /** op: merge, split, pages, compress, protect, unlock, sign, ocr or searchable */
  pdfOperation: { args: [op: string, inputs: string[], outDir?: string, arg?: string]; result: ConvertResult };
}

/**
 * Methods of the client whose command the core does not have yet. Their arguments and results
 * are not typed; a feature that builds one takes it off this list and types it in `Typed` (the
 * contract test fails until the list is right, the compiler until the types are there).
 */
export const awaitingCore = [
] as const satisfies readonly ApiMethod[];

/** Commands of the core that the page never calls (the notes files' own door, the menu). */
export const coreOnly = ["list_notes", "read_note", "save_note", "show_main"] as const;

export type ApiMethod = keyof typeof commands;
type Awaiting = (typeof awaitingCore)[number];
/** The argument keys of a method, in order. */
type KeysOf<M extends ApiMethod> = (typeof commands)[M] extends readonly [string, ...infer K] ? K : never;
type AnyValues<K extends readonly unknown[]> = { [I in keyof K]?: unknown };
type Untyped<M extends ApiMethod> = { args: AnyValues<KeysOf<M>>; result: unknown };

export type Contract = { [M in ApiMethod]: M extends keyof Typed ? Typed[M] : Untyped<M> };
export type CommandArgs<M extends ApiMethod> = Contract[M]["args"];
export type CommandResult<M extends ApiMethod> = Contract[M]["result"];

// Compile-time checks: a method is typed unless it awaits the core, nothing is typed that the
// client lacks, and every method takes exactly as many arguments as its command has keys.
type Exactly<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
type Arity<M extends ApiMethod> = Required<CommandArgs<M>>["length"];
type WrongArity = { [M in ApiMethod]: Exactly<Arity<M>, KeysOf<M>["length"]> extends true ? never : M }[ApiMethod];
/** true, or else the names at fault (which the compiler then shows) */
type NoneOf<T> = [T] extends [never] ? true : T;
type Assert<T extends true> = T;
export type ContractChecks = [
  Assert<NoneOf<Exclude<ApiMethod, keyof Typed | Awaiting>>>,
  Assert<NoneOf<Exclude<keyof Typed, ApiMethod>>>,
  Assert<NoneOf<WrongArity>>,
];

// ---- events --------------------------------------------------------------------------------

/** Every event the page listens to, with its payload. */
export interface Events {
  "automation-done": AutomationDone;
  /** a call application started: `started` when a recording began by itself, `error` when that failed */
  "call-detected": { app: string; started: boolean; error?: string };
  "call-ended": Record<string, never>;
  /** an error's `missing` names what this computer lacks for captions ("microphone", "sound_server") */
  captions:
    | { kind: "partial" | "final"; text: string }
    | { kind: "error"; text: string; missing?: string }
    | { kind: "translation"; text: string; original: string };
  "captions-level": { level: number | null };
  "captions-state": { running: boolean; phase?: string; source?: string; translate?: string | null };
  "chat-done": { id: string; text: string };
  "chat-token": { id: string; delta: string };
  "dictation-error": { message: string };
  /** `message` tells why there is no text ("No speech detected") */
  "dictation-result": { text: string; pasted: boolean; message?: string };
  "dictation-state": { recording: boolean; transcribing: boolean; cleaning?: true };
  /** a long document job: `done` of `total` pages ("convert") or files ("preview") finished */
  "document-progress": { task: "convert" | "render" | "preview"; path: string; done: number; total: number };
  "hotkeys-state": HotkeysState;
  /** a line of the recorder's output, unchanged */
  "meeting-event": { [key: string]: unknown };
  /** `error`: why a start failed, or why a recording ended before it was stopped */
  "meeting-state": { recording: boolean; error?: string };
  "engine-state":
    | { engine: "llama"; running: true; model: string }
    | { engine: "mlx"; running: true; kind: string }
    | { engine: "llama" | "mlx"; running: false };
  "pack-progress": PackProgress;
  "palette-text": { text: string };
  /** a delayed save of the settings file failed (a full disk, a read-only folder) */
  "settings-error": { message: string };
  /** a line of a sidecar's output that carries an `event` member, unchanged */
  "sidecar-event": { event: string; [key: string]: unknown };
  /** turns of a transcript with speaker labels: `done` before the current one, of `total` */
  "transcribe-progress": { done: number; total: number };
  "tts-done": { id: string; total: number; cancelled: boolean };
  "tts-part":
    | { id: string; index: number; total: number; path: string; text: string; seconds: number }
    | { id: string; index: number; total: number; error: string };
  "wake-detected": { line: string };
  "wake-state": { listening: boolean };
  "tray-action":
    | { action: "note" | "daily"; view: "notes" }
    | { action: "meeting" | "screenrec"; view: "studio" }
    | { action: "captions"; view: "live" };
  "screen-captured": { path: string };
  /** `warning`: what the recording lacks (no sound server, no microphone), said when it starts */
  "screenrec-state": { recording: true; path: string; mic: boolean; warning?: string } | { recording: false; error?: string };
  /** each later line of the recorder, unchanged: its answer line, or one with `error` */
  "screenrec-event": ScreenRecorderLine;
}
export type EventName = keyof Events;

/** The names of `Events`, for the contract test. */
export const eventNames = [
  "automation-done", "call-detected", "call-ended", "captions", "captions-level", "captions-state", "chat-done", "chat-token", "dictation-error", "dictation-result", "dictation-state",
  "document-progress", "engine-state", "hotkeys-state", "meeting-event", "meeting-state", "pack-progress", "palette-text", "settings-error", "sidecar-event",
  "tray-action", "screen-captured", "screenrec-event", "screenrec-state", "transcribe-progress", "tts-done", "tts-part", "wake-detected", "wake-state",
] as const satisfies readonly EventName[];
export type EventChecks = [Assert<NoneOf<Exclude<EventName, (typeof eventNames)[number]>>>];

/** Events the page is ready for that the core does not send yet. */
export const awaitingEvents = [] as const satisfies readonly EventName[];
