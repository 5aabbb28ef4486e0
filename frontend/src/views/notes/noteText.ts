// The Notes view's text rules: voice memos inside a note, the first heading, task boxes, tags,
// titles, image sources and citation marks. Pure functions of the body text.
import { marked, type Token, type Tokens } from "marked";

export type MemoBlock =
  | { kind: "md"; text: string; start: number }
  | { kind: "memo"; label: string; rel: string; transcript?: string; raw: string; start: number };

// A memo line, then optionally blank lines and the quoted transcript lines.
const MEMO = /^!\[([^\]\n]*)\]\(([^)\n]*\.(?:wav|m4a|mp3))\)[ \t]*$(?:\n+((?:^>.*(?:\n|$))+))?/gm;

/** Percent-decoded, or the text as written when it holds a malformed escape. */
export function decodePath(path: string): string {
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

/** The body cut into markdown and voice memos; `start` is each block's offset in the text. */
export function splitMemos(text: string): MemoBlock[] {
  const blocks: MemoBlock[] = [];
  let last = 0;
  for (const m of text.matchAll(MEMO)) {
    const at = m.index ?? 0;
    if (at > last) blocks.push({ kind: "md", text: text.slice(last, at), start: last });
    const quoted = (m[3] ?? "")
      .split("\n")
      .filter((l) => l.startsWith(">"))
      .map((l) => l.replace(/^>\s?/, ""))
      .join("\n")
      .trim();
    blocks.push({
      kind: "memo",
      label: m[1],
      rel: decodePath(m[2]),
      ...(quoted ? { transcript: quoted } : {}),
      raw: m[0],
      start: at,
    });
    last = at + m[0].length;
  }
  if (last < text.length || blocks.length === 0) blocks.push({ kind: "md", text: text.slice(last), start: last });
  return blocks;
}

/** Whole minutes, a colon and whole seconds in two digits: 59.6 → "0:59". */
export function formatMemoTime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

const FIRST_HEADING = /^\s*#[ \t]+[^\n]*\n+/;

/** The body without a leading "# " heading line (the title shows it already). */
export function dropFirstHeading(body: string): string {
  return body.replace(FIRST_HEADING, "");
}

const BOX = /^(\s*(?:[-+*]|\d{1,9}[.)])[ \t]+)\[([ xX])\]/;

// Task items in rendered order: list items and the lists inside items and quotes.
function taskItems(tokens: Token[], out: Tokens.ListItem[]) {
  for (const t of tokens) {
    if (t.type === "list") {
      for (const item of (t as Tokens.List).items) {
        if (item.task) out.push(item);
        taskItems(item.tokens, out);
      }
    } else if (t.type === "blockquote") {
      taskItems((t as Tokens.Blockquote).tokens, out);
    }
  }
}

/**
 * The offset of each rendered task box's marker character (" ", "x" or "X") in `text`, in the
 * order the boxes appear. Found through the markdown parser, so "+" and numbered items count and
 * markers inside code do not.
 */
export function taskBoxOffsets(text: string): number[] {
  const offsets: number[] = [];
  let top = 0;
  for (const token of marked.lexer(text, { gfm: true, breaks: true })) {
    const end = top + token.raw.length;
    const items: Tokens.ListItem[] = [];
    taskItems([token], items);
    let cursor = top;
    for (const item of items) {
      const first = item.raw.split("\n")[0];
      const m = BOX.exec(first);
      let at = text.indexOf(first, cursor);
      if (at < 0 || at >= end) at = text.indexOf(first, top);
      if (!m || at < 0) continue;
      offsets.push(at + m[1].length + 1);
      cursor = at + 1;
    }
    top = end;
  }
  return offsets;
}

/** The offsets of every rendered task box of the reading view, in the body. */
export function readingTaskOffsets(body: string): number[] {
  const shown = dropFirstHeading(body);
  const base = body.length - shown.length;
  const out: number[] = [];
  for (const block of splitMemos(shown))
    if (block.kind === "md") for (const o of taskBoxOffsets(block.text)) out.push(base + block.start + o);
  return out;
}

/** The body with the n-th rendered task box flipped; unchanged when there is no such box. */
export function toggleTask(body: string, n: number): string {
  const at = readingTaskOffsets(body)[n];
  if (at === undefined) return body;
  const flipped = body[at] === " " ? "x" : " ";
  return body.slice(0, at) + flipped + body.slice(at + 1);
}

/** The tags with one more (one leading "#" dropped), without duplicates; null when there is none to add. */
export function addTag(tags: readonly string[], answer: string): string[] | null {
  const tag = answer.trim().replace(/^#/, "").trim();
  if (!tag) return null;
  const out: string[] = [];
  for (const t of [...tags, tag]) if (!out.includes(t)) out.push(t);
  return out;
}

/** The body with its first "# " line set to the title; null when it has none (then the file is renamed). */
/** The note's title as its first "# " heading gives it; null without one. */
export function headingTitle(body: string): string | null {
  const line = body.split("\n").find((l) => l.startsWith("# "));
  const title = line?.slice(2).trim();
  return title ? title : null;
}

export function retitleBody(body: string, title: string): string | null {
  const lines = body.split("\n");
  const i = lines.findIndex((l) => l.startsWith("# "));
  if (i < 0) return null;
  lines[i] = `# ${title}`;
  return lines.join("\n");
}

/** The text read aloud: no heading markers, asterisks, underscores, backquotes or quote marks. */
export function readAloudText(body: string): string {
  return body.replace(/^#+\s+/gm, "").replace(/[*_`>]/g, "");
}

/** The body with a memo line added at its end. */
export function withMemo(body: string, seconds: number, rel: string): string {
  return `${body.trimEnd()}\n\n![Voice memo · ${formatMemoTime(seconds)}](${rel})\n`.trimStart();
}

/** The body with the transcript quoted under the memo line of `fileName`, or at the end. */
export function withTranscript(body: string, fileName: string, text: string): string {
  const quote = text
    .trim()
    .split("\n")
    .map((l) => `> ${l}`)
    .join("\n");
  const lines = body.split("\n");
  const encoded = encodeURI(fileName);
  const i = lines.findIndex((l) => l.includes(fileName) || l.includes(encoded));
  if (i < 0) return `${body.trimEnd()}\n\n${quote}\n`;
  lines.splice(i, 1, `${lines[i]}\n\n${quote}`);
  return lines.join("\n");
}

/** The memo's transcript lines taken out of the body. */
export function withoutTranscript(body: string, raw: string): string {
  const kept = raw
    .split("\n")
    .filter((l) => !l.startsWith(">"))
    .join("\n")
    .trimEnd();
  return body.replace(raw, `${kept}\n`);
}

const KEPT_SOURCE = /^(?:https?:|data:|\/)/i;

/**
 * Relative image and media sources of rendered HTML (already sanitised, in `root`) pointed at the
 * vault file beside the note; "[3]" becomes a citation mark. A source with a malformed escape is
 * left as written (a broken image), never an error.
 */
export function finishRendered(root: ParentNode, vault: string, folder: string, toUrl: (path: string) => string, fileScheme: string | null) {
  for (const el of Array.from(root.querySelectorAll("[src]"))) {
    const src = el.getAttribute("src") ?? "";
    if (KEPT_SOURCE.test(src) || (fileScheme && src.toLowerCase().startsWith(`${fileScheme.toLowerCase()}:`))) continue;
    let decoded: string;
    try {
      decoded = decodeURIComponent(src);
    } catch {
      continue;
    }
    const dir = [vault.replace(/\/+$/, ""), folder].filter(Boolean).join("/");
    el.setAttribute("src", toUrl(`${dir}/${decoded}`));
  }
  const doc = (root as Node).ownerDocument ?? document;
  const walker = doc.createTreeWalker(root as Node, NodeFilter.SHOW_TEXT);
  const texts: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const parent = (n as Text).parentElement;
    if (parent?.closest("code, pre, a")) continue;
    if (/\[\d+\]/.test((n as Text).data)) texts.push(n as Text);
  }
  for (const t of texts) {
    const parts = t.data.split(/(\[\d+\])/);
    const frag = doc.createDocumentFragment();
    for (const part of parts) {
      const m = /^\[(\d+)\]$/.exec(part);
      if (m) {
        const span = doc.createElement("span");
        span.className = "cite";
        span.textContent = m[1];
        frag.append(span);
      } else if (part) {
        frag.append(doc.createTextNode(part));
      }
    }
    t.replaceWith(frag);
  }
}
