// The welcome tour's choices and what they fetch.
import type { HardwareAdvice } from "../../lib/contract";
import type { IconName } from "../../lib/icons";
import type { PreviewKind } from "../home/FeaturePreview";

export interface Choice {
  id: string;
  accent: "lime" | "violet" | "sky";
  title: string;
  body: string;
  preview: PreviewKind;
  capabilities: string[];
  recommended?: boolean;
}

export const choices: readonly Choice[] = [
  {
    id: "dictation",
    accent: "lime",
    title: "Dictate anywhere",
    body: "Hold one key and speak in any app. The words appear where your cursor is, and never leave this computer.",
    preview: "dictation",
    capabilities: ["dictation"],
    recommended: true,
  },
  {
    id: "read",
    accent: "violet",
    title: "Have anything read aloud",
    body: "Articles, notes and PDFs in a natural voice, with the text highlighted as it goes.",
    preview: "read",
    capabilities: ["tts"],
  },
  {
    id: "notes",
    accent: "sky",
    title: "Chat with my notes",
    body: "Ask questions about everything you have written and get answers with the sources.",
    preview: "notes",
    capabilities: ["chat", "embed"],
  },
];

export const alsoIncluded: readonly { icon: IconName; label: string }[] = [
  { icon: "studio", label: "Meetings" },
  { icon: "video", label: "Screen recording" },
  { icon: "doc", label: "Documents" },
  { icon: "grid", label: "Extract data" },
  { icon: "scan", label: "Screen" },
  { icon: "translate", label: "Translate" },
  { icon: "image", label: "Photo" },
  { icon: "wave", label: "Live captions" },
];

export type Fetch = { id: string; label: string; size_mb: number };

/** The recommended pack of every advice group a picked choice covers, in advice order, each once. */
export function packsToFetch(advice: HardwareAdvice | null, picked: readonly string[]): Fetch[] {
  if (!advice) return [];
  const wanted = new Set(choices.filter((c) => picked.includes(c.id)).flatMap((c) => c.capabilities));
  const out: Fetch[] = [];
  for (const g of advice.groups) {
    const r = g.recommended;
    if (r && wanted.has(g.capability) && !out.some((f) => f.id === r.id))
      out.push({ id: r.id, label: r.label, size_mb: r.size_mb });
  }
  return out;
}

