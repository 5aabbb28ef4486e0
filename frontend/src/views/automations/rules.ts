// The Automations view's vocabulary and its list rules, free of React.
import type { AutomationAction, AutomationDone, AutomationRule } from "../../lib/contract";

export const actionLabels: readonly { value: AutomationAction; label: string }[] = [
  { value: "transcribe", label: "Transcribe to a note" },
  { value: "convert", label: "Convert to Markdown" },
  { value: "cutout", label: "Cut out subject" },
  { value: "denoise", label: "Remove noise" },
  { value: "shrink", label: "Shrink images to JPEG" },
  { value: "extract", label: "Extract tables to CSV" },
  { value: "searchable", label: "Make scanned PDFs searchable" },
];

/** The empty state's examples; `cutout` marks the one that needs subject cut-outs. */
export const examples: readonly { title: string; text: string; cutout?: true }[] = [
  {
    title: "Meeting recordings → notes",
    text: "Point it at the folder your calls are saved in and pick “Transcribe to a note”. Every recording turns into a searchable note in your vault.",
  },
  {
    title: "Downloads → Markdown",
    text: "Watch Downloads with “Convert to Markdown”. PDFs, Word files and slide decks arrive as clean text you can read and search.",
  },
  {
    title: "Screenshots → cut-outs",
    text: "Watch your screenshot folder with “Cut out subject” to get a transparent PNG of the subject next to every capture.",
    cutout: true,
  },
  {
    title: "Voice notes → clean audio",
    text: "Watch a recordings folder with “Remove noise” to get a quieter copy of everything you drop in.",
  },
  {
    title: "Camera roll → smaller JPEGs",
    text: "Watch an export folder with “Shrink images” and every photo gets a share-sized copy next to it.",
  },
  {
    title: "Scanned statements → CSV",
    text: "Watch the folder your scanner writes to with “Extract tables” and each statement arrives as a spreadsheet.",
  },
  {
    title: "Scans → searchable PDFs",
    text: "Watch your scanner folder with “Make scanned PDFs searchable” and every scan gets a copy whose text you can search and copy.",
  },
];

export const ACTIVITY_LIMIT = 50;

/** One finished job as the view lists it: the event plus when it arrived (local ms). */
export type ActivityEntry = AutomationDone & { at: number };

/** The activity list with a new entry on top, the oldest dropped beyond the limit. */
export function addActivity(list: readonly ActivityEntry[], done: AutomationDone, at: number): ActivityEntry[] {
  return [{ ...done, at }, ...list].slice(0, ACTIVITY_LIMIT);
}

/** The last component of a path ("/a/b/" gives "b"). */
export function lastComponent(path: string): string {
  const parts = path.split("/").filter(Boolean);
  return parts.length ? parts[parts.length - 1] : path;
}

export const newRule = (id: string, folder: string): AutomationRule => ({ id, folder, action: "transcribe", enabled: true });

export const replaceRule = (rules: readonly AutomationRule[], id: string, change: Partial<AutomationRule>): AutomationRule[] =>
  rules.map((r) => (r.id === id ? { ...r, ...change } : r));
