/** A fresh request id: up to 8 characters of 0-9 and a-z. */
export const uid = (): string => Math.random().toString(36).slice(2, 10);

const OPEN = "<think>";
const CLOSE = "</think>";

/** Model output without its thinking block, and whether the model is still thinking. */
export function visibleText(text: string): { text: string; thinking: boolean } {
  const start = text.indexOf(OPEN);
  if (start < 0) return { text, thinking: false };
  const end = text.indexOf(CLOSE);
  if (end < 0) return { text: text.slice(0, start).trim(), thinking: true };
  return { text: (text.slice(0, start) + text.slice(end + CLOSE.length)).trim(), thinking: false };
}

/** The text of a failure, whatever was thrown: the core rejects with its sentence as a string. */
export const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** The core's error text as a sentence to show on its own: a capital first letter and a full stop. */
export function sentence(text: string): string {
  const t = text.trim();
  if (!t) return t;
  const first = t[0].toUpperCase() + t.slice(1);
  return /[.!?…]$/.test(first) ? first : `${first}.`;
}
