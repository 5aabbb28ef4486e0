import type { HistoryEntry } from "../../lib/contract";
import { countWords } from "../../lib/format";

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
  return `${entries.length} dictations · ${words.toLocaleString(locale)} words · stored only on this computer.`;
}
