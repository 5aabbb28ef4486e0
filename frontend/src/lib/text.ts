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

/** The core's error text as a sentence to show on its own: a capital first letter and a full stop. */
export function sentence(text: string): string {
  const t = text.trim();
  if (!t) return t;
  const first = t[0].toUpperCase() + t.slice(1);
  return /[.!?…]$/.test(first) ? first : `${first}.`;
}

/** The operating system's words for a failure, as a user would say them. */
const SYSTEM_WORDS: [RegExp, string][] = [
  [/No such file or directory/g, "it does not exist"],
  [/Permission denied|Operation not permitted/g, "permission was refused"],
  [/Connection refused/g, "nothing answered"],
  [/Address already in use/g, "another program is using it"],
  [/Connection reset by peer/g, "the connection was cut"],
  [/(Connection|Operation) timed out|Timed out/g, "it took too long to answer"],
  [/Network is unreachable|No route to host/g, "the network cannot be reached"],
  [/No space left on device|Disk quota exceeded/g, "the disk is full"],
  [/File name too long/g, "the name is too long"],
  [/Is a directory/g, "it is a folder"],
  [/Not a directory/g, "a part of the path is not a folder"],
  [/File exists/g, "it already exists"],
  [/Read-only file system/g, "the disk cannot be written to"],
  [/Input\/output error/g, "the disk could not be read"],
  [/Device or resource busy|Resource temporarily unavailable/g, "it is busy"],
  [/Too many open files/g, "too many files are open"],
  [/Broken pipe/g, "the other side stopped listening"],
  [/std::bad_alloc/g, "there was not enough memory"],
];

/**
 * Every failure the page shows, whatever was thrown (the core rejects with its sentence as a
 * string): one sentence, with the system's leftover words made plain.
 */
export function errorText(e: unknown): string {
  let text = e instanceof Error ? e.message : typeof e === "string" ? e : String(e);
  text = text.replace(/^(Uncaught )?Error:\s*/, "");
  for (const [words, plain] of SYSTEM_WORDS) text = text.replace(words, plain);
  return sentence(text);
}

/**
 * Tells of a failure in the toast: in `errorText`'s words, with the failure as the cause, so that
 * what it says is missing can offer the way to it.
 */
export function toastError<R>(toast: (text: string, error?: boolean, cause?: unknown) => R, e: unknown): R {
  return toast(errorText(e), true, e);
}
