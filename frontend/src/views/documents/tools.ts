import type { IconName } from "../../lib/icons";

/** The document jobs, in display order. The Documents view adds each job's options and run. */
export interface DocumentToolInfo {
  id: string;
  group: "convert" | "pdf" | "extract";
  title: string;
  short: string;
  icon: IconName;
}

export const documentTools: readonly DocumentToolInfo[] = [
  { id: "images-pdf", group: "convert", title: "Images to PDF", short: "Several photos or scans into one document", icon: "image" },
  { id: "pdf-images", group: "convert", title: "PDF to images", short: "Every page as a sharp picture", icon: "doc" },
  { id: "pdf-word", group: "convert", title: "PDF to Word", short: "Text and headings you can edit", icon: "doc" },
  { id: "office-pdf", group: "convert", title: "Word, slides and sheets to PDF", short: "A printable PDF from any Office file or Markdown", icon: "doc" },
  { id: "image-format", group: "convert", title: "Change image format", short: "HEIC to JPEG, PNG to TIFF, and back", icon: "image" },
  { id: "shrink", group: "convert", title: "Shrink photos", short: "A fraction of the size, detail kept", icon: "image" },
  { id: "media", group: "convert", title: "Convert video and audio", short: "MP4, MOV, M4A, 720p and 1080p", icon: "video" },
  { id: "transcript", group: "convert", title: "Transcribe a recording", short: "Audio or video to text, with the Studio model", icon: "mic" },
  { id: "any-md", group: "convert", title: "Anything to Markdown", short: "Clean text out of any document", icon: "copy" },
  { id: "compress", group: "pdf", title: "Compress a PDF", short: "Small enough to email", icon: "down" },
  { id: "merge", group: "pdf", title: "Merge PDFs", short: "Several PDFs into one, in order", icon: "plus" },
  { id: "split", group: "pdf", title: "Split a PDF", short: "One file per page, or the pages you pick", icon: "grid" },
  { id: "pages", group: "pdf", title: "Delete pages", short: "Drop the pages you do not want", icon: "trash" },
  { id: "rotate", group: "pdf", title: "Rotate pages", short: "Turn every page", icon: "more" },
  { id: "sign", group: "pdf", title: "Sign a PDF", short: "Stamp your signature onto a page", icon: "check" },
  { id: "protect", group: "pdf", title: "Add a password", short: "Lock a PDF before you send it", icon: "gear" },
  { id: "unlock", group: "pdf", title: "Remove a password", short: "Take the password off a PDF you can open", icon: "gear" },
  { id: "ocr", group: "pdf", title: "Make a scan searchable", short: "An invisible text layer where the words are", icon: "scan" },
  { id: "statement", group: "extract", title: "Bank statement to CSV", short: "Date, description, amount, balance", icon: "grid" },
  { id: "receipts", group: "extract", title: "Receipts and invoices to CSV", short: "Vendor, date, total, tax, one row per file", icon: "grid" },
  { id: "table", group: "extract", title: "Table to CSV", short: "Any table, by its columns", icon: "grid" },
];
