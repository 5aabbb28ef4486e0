export type PaletteGroup = "Go to" | "Do" | "Documents" | "Notes";

export interface RankedItem {
  id: string;
  group: PaletteGroup;
  title: string;
  detail?: string;
}

const EMPTY_QUERY_SCORE: Partial<Record<PaletteGroup, number>> = { "Go to": 1, Do: 0.9 };

function score(item: RankedItem, words: readonly string[]): number {
  if (words.length === 0) return EMPTY_QUERY_SCORE[item.group] ?? 0.5;
  const title = item.title.toLowerCase();
  const text = `${item.title} ${item.detail ?? ""} ${item.group}`.toLowerCase();
  let total = 0;
  for (const word of words) {
    if (title.startsWith(word)) total += 3;
    else if (title.includes(word)) total += 2;
    else if (text.includes(word)) total += 1;
    else return 0;
  }
  return total;
}

/** The fixed items that match the query, best first (stable), capped, then every note hit. */
export function rankItems<T extends RankedItem>(query: string, fixed: readonly T[], hits: readonly T[]): T[] {
  const q = query.trim().toLowerCase();
  const words = q ? q.split(/\s+/) : [];
  const ranked = fixed
    .map((item, index) => ({ item, index, score: score(item, words) }))
    .filter((r) => r.score > 0)
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .slice(0, words.length ? 12 : 30)
    .map((r) => r.item);
  return [...ranked, ...hits];
}
