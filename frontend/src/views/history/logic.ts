import type { HistoryEntry } from "../../lib/contract";
import { countOf, countWords } from "../../lib/format";

export const HISTORY_LIMIT = 500;

/** Entries whose text holds the query, both lower-cased; a blank query keeps all. */
export function filterEntries(entries: readonly HistoryEntry[], query: string): readonly HistoryEntry[] {
  if (!query) return entries;
  const q = query.toLowerCase();
  return entries.filter((e) => String(e.text ?? "").toLowerCase().includes(q));
}

/** The header's counts, over every loaded entry. */
export function historySummary(entries: readonly HistoryEntry[], locale?: string): string {
  const words = entries.reduce((sum, e) => sum + countWords(String(e.text ?? "")), 0);
  return `${countOf(entries.length, "dictation", undefined, locale)} · ${countOf(words, "word", undefined, locale)} · stored only on this computer.`;
}

/** How a history line names the engine that heard it: the built-in recogniser, or the pack's label. */
export function engineLabel(engine: string, packs: readonly { id: string; label: string; repo?: string }[]): string {
  if (!engine || engine === "apple") return "built-in";
  if (engine.startsWith("py-stt")) {
    const repo = engine.slice("py-stt:".length);
    const pack = packs.find((p) => p.repo && p.repo === repo);
    return pack ? `${pack.label} (GPU)` : "GPU recogniser";
  }
  return packs.find((p) => p.id === engine)?.label ?? engine;
}
