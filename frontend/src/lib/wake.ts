import type { Pack } from "./contract";

/** The pack whose keyword spotter listens for the wake phrase. */
export const WAKE_PACK = "model.kws-en";

const KEYWORDS = "keywords=";
const WORD_START = "\u2581";

/**
 * The phrase a spotter keyword line spells: "▁HE Y ▁QUO R VE L :3.0 #0.12 @HeyHarlum" gives
 * "hey Quorvel". Each piece that carries the word-start mark begins a word; the score,
 * threshold and label after the pieces are not heard. The greeting is written in lower case and
 * the name it calls with a capital. Nothing when the line spells no word.
 */
export function spelledPhrase(line: string): string | null {
  const words: string[] = [];
  for (const piece of line.trim().split(/\s+/)) {
    if (/^[:#@]/.test(piece)) break;
    if (piece.startsWith(WORD_START)) words.push(piece.slice(WORD_START.length));
    else if (words.length > 0) words[words.length - 1] += piece;
    else words.push(piece);
  }
  const spelled = words.filter((w) => w.length > 0).map((w) => w.toLowerCase());
  if (spelled.length === 0) return null;
  return spelled.map((w, i) => (i === 0 ? w : w[0].toUpperCase() + w.slice(1))).join(" ");
}

/**
 * The wake phrase as the spotter hears it: spelled from the tokens the catalogue gives it, so
 * that what the page asks the user to say is what is listened for. Nothing while the list holds
 * no such line.
 */
export function wakePhrase(packs: readonly Pack[]): string | null {
  const line = packs.find((p) => p.id === WAKE_PACK)?.args?.find((a) => a.startsWith(KEYWORDS));
  return line === undefined ? null : spelledPhrase(line.slice(KEYWORDS.length));
}
