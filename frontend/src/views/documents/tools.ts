// The document jobs: one record per job, in display order. The views render them; each job's
// `run` is one or a few core commands, so nothing of the work itself happens in the page.
import { api } from "../../lib/api";
import { countOf } from "../../lib/format";
import type { ConvertResult } from "../../lib/contract";
import type { IconName } from "../../lib/icons";
import { extensionOf } from "../../components/DropZone";

export type GroupId = "convert" | "pdf" | "extract";

export interface ToolGroup {
  id: GroupId;
  title: string;
  sub: string;
}

export const toolGroups: readonly ToolGroup[] = [
  { id: "convert", title: "Convert", sub: "Between the formats people exchange" },
  { id: "pdf", title: "PDF tools", sub: "The jobs people upload a document to a website for" },
  { id: "extract", title: "Extract data", sub: "Numbers out of paper" },
];

export interface Choice {
  v: string;
  l: string;
  d?: string;
}

export interface ToolOption {
  key: string;
  label: string;
  kind: "choice" | "select" | "text" | "password" | "file";
  choices?: readonly Choice[];
  placeholder?: string;
  hint?: string;
  required?: boolean;
  accept?: readonly string[];
}

/** What `extract_data` answers: the CSV written and its first rows to check. */
export interface Extraction {
  file: string;
  /** "table", or the mode passed in: "fields", "receipts" or "statement" */
  mode: string;
  rows: number;
  header: string[];
  preview: string[][];
  note: string;
  /** statement mode: the rows (numbered in the file from 1) whose amount disagrees with their balances */
  disagreeing?: number[];
  /** statement mode: the rows (numbered in the file from 1) whose amounts or date could not be read */
  unread?: number[];
  /** the rows (numbered in the file from 1) given as guesses: in fields mode a total or a date,
   * in statement mode a date that could be day first or month first */
  guessed?: number[];
}

export interface ToolResult {
  files: string[];
  note: string;
  extraction?: Extraction;
}

export type OptionValues = Record<string, string>;

export interface DocumentTool {
  id: string;
  group: GroupId;
  title: string;
  short: string;
  blurb: string;
  icon: IconName;
  accept: readonly string[];
  multi: boolean;
  verb: string;
  options: readonly ToolOption[];
  defaults: OptionValues;
  how: readonly [string, string, string];
  run: (paths: string[], values: OptionValues) => Promise<ToolResult>;
}

export const imageExts = ["png", "jpg", "jpeg", "heic", "heif", "tiff", "tif", "gif", "bmp", "webp"] as const;
export const mediaExts = [
  "mp4", "mov", "m4v", "mkv", "webm", "wav", "mp3", "m4a", "aac", "aiff", "aif", "flac", "caf", "ogg",
] as const;
export const officeExts = ["docx", "pptx", "xlsx", "html", "htm", "md", "txt"] as const;
export const extractExts = ["pdf", "png", "jpg", "jpeg", "heic", "tiff", "tif"] as const;

/** Whether a tool takes every one of these files (and there is at least one). */
export function takesFiles(tool: DocumentTool, paths: readonly string[]): boolean {
  return paths.length > 0 && paths.every((p) => tool.accept.includes(extensionOf(p)));
}

// ---- arguments of the PDF operations ------------------------------------------------------

/** "each", or the typed ranges when a range is asked for and one was typed. */
export function splitArg(values: OptionValues): string {
  const ranges = (values.ranges ?? "").trim();
  return values.mode === "range" && ranges ? ranges : "each";
}

export const removeArg = (values: OptionValues) => `remove:${(values.remove ?? "").replace(/\s+/g, "")}`;

export const signArg = (values: OptionValues) =>
  [values.sig, values.corner, values.width, values.page].map((v) => v ?? "").join("|");

// ---- runs ---------------------------------------------------------------------------------

const converted = ({ files, note }: ConvertResult): ToolResult => ({ files, note });

const convertTo = (target: string) => (paths: string[]) => api.convertFiles(paths, target).then(converted);
const convertToOption = (paths: string[], values: OptionValues) => api.convertFiles(paths, values.target).then(converted);

const pdf = (op: string, paths: string[], arg?: string) => api.pdfOperation(op, paths, undefined, arg).then(converted);

/** One call per input, in order, one after the other; several inputs get a count as the note. */
async function eachInTurn(
  paths: string[],
  call: (path: string) => Promise<ToolResult>,
  counted: (n: number) => string,
): Promise<ToolResult> {
  const files: string[] = [];
  let note = "";
  for (const path of paths) {
    const r = await call(path);
    files.push(...r.files);
    note = r.note;
  }
  return { files, note: paths.length > 1 ? counted(files.length) : note };
}

const extract = (mode: string) => async (paths: string[]): Promise<ToolResult> => {
  const r = (await api.extractData(paths, mode)) as Extraction;
  return { files: [r.file], note: r.note, extraction: r };
};

const noOptions = { options: [], defaults: {} };

export const documentTools: readonly DocumentTool[] = [
  {
    id: "images-pdf", group: "convert", title: "Images to PDF", short: "Several photos or scans into one document", icon: "image",
    blurb: "Every image becomes one page, in the order you set. Scans, screenshots and photos all work, and the page keeps each image's own size.",
    accept: imageExts, multi: true, verb: "Make the PDF", ...noOptions,
    how: ["Add the images and put them in order", "Nothing to choose", "One PDF lands next to the first image"],
    run: convertTo("pdf"),
  },
  {
    id: "pdf-images", group: "convert", title: "PDF to images", short: "Every page as a sharp picture", icon: "doc",
    blurb: "Each page is rendered at twice its size, so text stays crisp when you paste it into slides or a chat.",
    accept: ["pdf"], multi: false, verb: "Render the pages",
    options: [{
      key: "target", label: "Format", kind: "choice", choices: [
        { v: "png", l: "PNG", d: "Sharpest, larger files" },
        { v: "jpeg", l: "JPEG", d: "Smaller, for photos and sharing" },
        { v: "tiff", l: "TIFF", d: "For print and archives" },
      ],
    }],
    defaults: { target: "png" },
    how: ["Add one PDF", "Pick the picture format", "One image per page, numbered"],
    run: convertToOption,
  },
  {
    id: "pdf-word", group: "convert", title: "PDF to Word", short: "Text and headings you can edit", icon: "doc",
    blurb: "The text layer is read, headings are kept, and a .docx you can edit is written. Scans are read with on-device OCR first.",
    accept: ["pdf"], multi: false, verb: "Make the Word file", ...noOptions,
    how: ["Add a PDF, scanned or not", "Nothing to choose", "A .docx next to the original"],
    run: convertTo("docx"),
  },
  {
    id: "office-pdf", group: "convert", title: "Word, slides and sheets to PDF", short: "A printable PDF from any Office file or Markdown", icon: "doc",
    blurb: "Word, PowerPoint, Excel, HTML, Markdown and plain text become a clean PDF. Text and structure carry over; images do not yet.",
    accept: officeExts, multi: true, verb: "Make the PDF",
    options: [{
      key: "target", label: "Output", kind: "choice", choices: [
        { v: "pdf", l: "PDF", d: "Printable, fixed layout" },
        { v: "docx", l: "Word", d: "Editable" },
        { v: "md", l: "Markdown", d: "Plain structured text" },
      ],
    }],
    defaults: { target: "pdf" },
    how: ["Add the documents", "Choose the output", "One file per input, next to it"],
    run: convertToOption,
  },
  {
    id: "image-format", group: "convert", title: "Change image format", short: "HEIC to JPEG, PNG to TIFF, and back", icon: "image",
    blurb: "Photos from a phone open everywhere once they are JPEG. Any of the formats libvips reads converts to any it writes.",
    accept: imageExts, multi: true, verb: "Convert",
    options: [{
      key: "target", label: "Convert to", kind: "choice", choices: [
        { v: "jpeg", l: "JPEG", d: "Opens anywhere" },
        { v: "png", l: "PNG", d: "Lossless, transparency kept" },
        { v: "heic", l: "HEIC", d: "Small, Apple devices" },
        { v: "tiff", l: "TIFF", d: "Print and archives" },
      ],
    }],
    defaults: { target: "jpeg" },
    how: ["Add the images", "Pick the format", "Converted copies next to the originals"],
    run: convertToOption,
  },
  {
    id: "shrink", group: "convert", title: "Shrink photos", short: "A fraction of the size, detail kept", icon: "image",
    blurb: "A JPEG sized for sharing: 2048 pixels on the long side, or 1600 for the web. A six-megabyte photo becomes a few hundred kilobytes.",
    accept: imageExts, multi: true, verb: "Shrink",
    options: [{
      key: "target", label: "Size", kind: "choice", choices: [
        { v: "small", l: "Share · 2048 px", d: "Messages, mail, most screens" },
        { v: "web", l: "Web · 1600 px", d: "Pages and posts" },
      ],
    }],
    defaults: { target: "small" },
    how: ["Add the photos", "Pick a size", "Smaller JPEGs, with the saving shown"],
    run: convertToOption,
  },
  {
    id: "media", group: "convert", title: "Convert video and audio", short: "MP4, MOV, M4A, 720p and 1080p", icon: "video",
    blurb: "The system encoders do the work, so nothing is uploaded and there is no watermark. Pull the sound out of a video, or shrink a video to 720p.",
    accept: mediaExts, multi: false, verb: "Convert",
    options: [{
      key: "target", label: "Convert to", kind: "choice", choices: [
        { v: "mp4", l: "MP4", d: "Video, plays anywhere" },
        { v: "mov", l: "MOV", d: "QuickTime" },
        { v: "m4a", l: "M4A audio", d: "Just the sound" },
        { v: "720", l: "MP4 · 720p", d: "Smaller video" },
        { v: "1080", l: "MP4 · 1080p", d: "Full HD" },
      ],
    }],
    defaults: { target: "mp4" },
    how: ["Add a video or audio file", "Pick the output", "The new file lands next to it"],
    run: convertToOption,
  },
  {
    id: "transcript", group: "convert", title: "Transcribe a recording", short: "Audio or video to text, with the Studio model", icon: "mic",
    blurb: "The recording is transcribed on this computer with the recognition model chosen in Studio and saved as Markdown or plain text next to it.",
    accept: mediaExts, multi: false, verb: "Transcribe",
    options: [{
      key: "target", label: "Save as", kind: "choice", choices: [
        { v: "md", l: "Markdown", d: "With a title" },
        { v: "txt", l: "Plain text", d: "Just the words" },
      ],
    }],
    defaults: { target: "md" },
    how: ["Add a recording", "Pick the text format", "A transcript next to the recording"],
    run: convertToOption,
  },
  {
    id: "any-md", group: "convert", title: "Anything to Markdown", short: "Clean text out of any document", icon: "copy",
    blurb: "PDF, Word, PowerPoint, Excel, HTML, scans and photos of text become clean Markdown, with on-device OCR where there is no text layer.",
    accept: ["pdf", ...officeExts, ...imageExts], multi: true, verb: "Extract the text", ...noOptions,
    how: ["Add the documents", "Nothing to choose", "One .md per document"],
    run: convertTo("md"),
  },
  {
    id: "compress", group: "pdf", title: "Compress a PDF", short: "Small enough to email", icon: "down",
    blurb: "Three strategies are tried and the smallest wins: qpdf's image optimisation, a full re-render, and the original itself. A text PDF is left alone rather than made worse.",
    accept: ["pdf"], multi: true, verb: "Compress",
    options: [{
      key: "level", label: "How far", kind: "choice", choices: [
        { v: "smaller", l: "Smallest", d: "Screen quality, biggest saving" },
        { v: "balanced", l: "Balanced", d: "Good for most sharing" },
        { v: "sharp", l: "Sharp", d: "Print quality, modest saving" },
      ],
    }],
    defaults: { level: "balanced" },
    how: ["Add the PDFs", "Pick how far to go", "A smaller copy, with the saving shown"],
    run: (paths, values) => eachInTurn(paths, (p) => pdf("compress", [p], values.level), (n) => `${countOf(n, "file")} compressed`),
  },
  {
    id: "merge", group: "pdf", title: "Merge PDFs", short: "Several PDFs into one, in order", icon: "plus",
    blurb: "Drop the files, put them in order, and get one document. Page sizes are kept as they are.",
    accept: ["pdf"], multi: true, verb: "Merge", ...noOptions,
    how: ["Add at least two PDFs", "Put them in order", "One merged PDF next to the first"],
    run: (paths) => pdf("merge", paths),
  },
  {
    id: "split", group: "pdf", title: "Split a PDF", short: "One file per page, or the pages you pick", icon: "grid",
    blurb: "Every page as its own file, or a range such as 1-3,7 pulled out into one document.",
    accept: ["pdf"], multi: false, verb: "Split",
    options: [
      {
        key: "mode", label: "How", kind: "choice", choices: [
          { v: "each", l: "Every page", d: "One PDF per page" },
          { v: "range", l: "A range", d: "Pages you name, in one file" },
        ],
      },
      { key: "ranges", label: "Pages", kind: "text", placeholder: "1-3, 7", hint: "Used when “A range” is chosen" },
    ],
    defaults: { mode: "each", ranges: "" },
    how: ["Add a PDF", "Every page, or a range", "The pieces land in a folder next to it"],
    run: (paths, values) => pdf("split", paths, splitArg(values)),
  },
  {
    id: "pages", group: "pdf", title: "Delete pages", short: "Drop the pages you do not want", icon: "trash",
    blurb: "Name the pages to remove, such as 2, 5-7, and a copy without them is written.",
    accept: ["pdf"], multi: false, verb: "Remove the pages",
    options: [{ key: "remove", label: "Pages to remove", kind: "text", required: true, placeholder: "2, 5-7" }],
    defaults: { remove: "" },
    how: ["Add a PDF", "Name the pages", "A copy without them"],
    run: (paths, values) => pdf("pages", paths, removeArg(values)),
  },
  {
    id: "rotate", group: "pdf", title: "Rotate pages", short: "Turn every page", icon: "more",
    blurb: "For scans that came in sideways or upside down.",
    accept: ["pdf"], multi: false, verb: "Rotate",
    options: [{
      key: "deg", label: "Turn by", kind: "choice", choices: [
        { v: "90", l: "90° clockwise" },
        { v: "180", l: "180°" },
        { v: "270", l: "90° anticlockwise" },
      ],
    }],
    defaults: { deg: "90" },
    how: ["Add a PDF", "Pick the turn", "A rotated copy"],
    run: (paths, values) => pdf("pages", paths, `rotate:${values.deg}`),
  },
  {
    id: "sign", group: "pdf", title: "Sign a PDF", short: "Stamp your signature onto a page", icon: "check",
    blurb: "A picture of your signature, placed in a corner of the page you choose and flattened into the document so it cannot be dragged off. Nothing is uploaded to a signing service.",
    accept: ["pdf"], multi: false, verb: "Sign",
    options: [
      {
        key: "sig", label: "Signature image", kind: "file", required: true, accept: ["png", "jpg", "jpeg"],
        hint: "A PNG with a transparent background looks best",
      },
      {
        key: "corner", label: "Where", kind: "choice", choices: [
          { v: "bottom-right", l: "Bottom right" },
          { v: "bottom-left", l: "Bottom left" },
          { v: "top-right", l: "Top right" },
          { v: "top-left", l: "Top left" },
        ],
      },
      { key: "page", label: "Page", kind: "choice", choices: [{ v: "-1", l: "Last page" }, { v: "1", l: "First page" }] },
      {
        key: "width", label: "Size", kind: "choice", choices: [
          { v: "0.2", l: "Small" },
          { v: "0.28", l: "Medium" },
          { v: "0.38", l: "Large" },
        ],
      },
    ],
    defaults: { sig: "", corner: "bottom-right", page: "-1", width: "0.28" },
    how: ["Add the PDF", "Choose the signature image and where it goes", "A signed copy, flattened"],
    run: (paths, values) => pdf("sign", paths, signArg(values)),
  },
  {
    id: "protect", group: "pdf", title: "Add a password", short: "Lock a PDF before you send it", icon: "gear",
    blurb: "The copy opens only with the password. Keep the original somewhere safe; there is no recovery.",
    accept: ["pdf"], multi: false, verb: "Lock",
    options: [
      { key: "pw", label: "Password", kind: "password", required: true },
      { key: "pw2", label: "Repeat it", kind: "password", required: true },
    ],
    defaults: { pw: "", pw2: "" },
    how: ["Add a PDF", "Choose a password", "A locked copy"],
    run: async (paths, values) => {
      if (values.pw !== values.pw2) throw new Error("The two passwords differ.");
      return pdf("protect", paths, values.pw);
    },
  },
  {
    id: "unlock", group: "pdf", title: "Remove a password", short: "Take the password off a PDF you can open", icon: "gear",
    blurb: "The document is rebuilt without encryption. You need the current password; this does not break into files.",
    accept: ["pdf"], multi: false, verb: "Unlock",
    options: [{ key: "pw", label: "Current password", kind: "password", required: true }],
    defaults: { pw: "" },
    how: ["Add the locked PDF", "Type its password", "An open copy"],
    run: (paths, values) => pdf("unlock", paths, values.pw),
  },
  {
    id: "ocr", group: "pdf", title: "Make a scan searchable", short: "An invisible text layer where the words are", icon: "scan",
    blurb: "The picture stays exactly as it is. On-device OCR reads each word and places it invisibly, so desktop search, PDF viewers and Ask your files find it and you can select and copy text.",
    accept: ["pdf"], multi: true, verb: "Recognise the text",
    options: [{
      key: "lang", label: "Language", kind: "select", choices: [
        { v: "", l: "Detect automatically" },
        { v: "en", l: "English" },
        { v: "de", l: "German" },
        { v: "fr", l: "French" },
        { v: "es", l: "Spanish" },
        { v: "it", l: "Italian" },
        { v: "pt", l: "Portuguese" },
        { v: "nl", l: "Dutch" },
        { v: "pl", l: "Polish" },
        { v: "ru", l: "Russian" },
        { v: "ja", l: "Japanese" },
        { v: "zh-Hans", l: "Chinese (simplified)" },
        { v: "ko", l: "Korean" },
      ],
    }],
    defaults: { lang: "" },
    how: ["Add the scans", "Pick a language, or let it detect", "A searchable copy of each"],
    run: (paths, values) =>
      eachInTurn(paths, (p) => pdf("ocr", [p], values.lang || undefined), (n) => `${countOf(n, "scan")} made searchable`),
  },
  {
    id: "statement", group: "extract", title: "Bank statement to CSV", short: "Date, description, amount, balance", icon: "grid",
    blurb: "Dated lines with amounts become rows; wrapped descriptions are joined; headers and footers are skipped. European and US number and date styles both work, from a text layer or a scan.",
    accept: extractExts, multi: true, verb: "Extract the transactions", ...noOptions,
    how: ["Add the statement PDFs or scans", "Nothing to choose", "One CSV, with a preview to check"],
    run: extract("statement"),
  },
  {
    id: "receipts", group: "extract", title: "Receipts and invoices to CSV", short: "Vendor, date, total, tax, one row per file", icon: "grid",
    blurb: "Photograph receipts or drop invoice PDFs. Each becomes one row with the vendor, date, total, tax, currency and document number.",
    accept: extractExts, multi: true, verb: "Read the receipts", ...noOptions,
    how: ["Add photos or PDFs, as many as you like", "Nothing to choose", "One CSV for all of them"],
    run: extract("receipts"),
  },
  {
    id: "table", group: "extract", title: "Table to CSV", short: "Any table, by its columns", icon: "grid",
    blurb: "Columns are found from the gaps that recur across rows, so a price list, a timetable or an invoice table comes out as a spreadsheet.",
    accept: extractExts, multi: false, verb: "Extract the table", ...noOptions,
    how: ["Add a PDF or a photo of a table", "Nothing to choose", "A CSV next to it"],
    run: extract("table"),
  },
];

export const toolById = (id: string) => documentTools.find((t) => t.id === id);
