// Every piece of markdown the page shows goes through here: GitHub Flavored Markdown with line
// breaks, then sanitised, because notes, clipped pages and model answers are untrusted text.
import DOMPurify from "dompurify";
import { marked } from "marked";
import { fileUrlScheme } from "./bridge";

const WEB_SCHEMES = ["https?", "mailto", "tel"];

function uriPattern(fileScheme: string | null): RegExp {
  const schemes = fileScheme ? [...WEB_SCHEMES, fileScheme.replace(/[.+-]/g, "\\$&")] : WEB_SCHEMES;
  // a known scheme, or a relative reference (no scheme before the first ":", "/", "?" or "#")
  return new RegExp(`^(?:(?:${schemes.join("|")}):|[^a-z]|[a-z+.-]+(?:[^a-z+.:-]|$))`, "i");
}

let purifier: ReturnType<typeof DOMPurify> | null = null;

function sanitiser(): ReturnType<typeof DOMPurify> {
  if (purifier) return purifier;
  const fileScheme = fileUrlScheme();
  const p = DOMPurify(window);
  p.addHook("afterSanitizeAttributes", (node) => {
    // local files may be shown (images, audio) but are never a link target
    if (fileScheme && node.hasAttribute("href")) {
      const href = node.getAttribute("href") ?? "";
      if (href.toLowerCase().startsWith(`${fileScheme}:`)) node.removeAttribute("href");
    }
    // task list items stay read-only check boxes; every other input is dropped
    if (node.nodeName === "INPUT" && node.getAttribute("type") !== "checkbox") node.remove();
  });
  p.setConfig({
    ALLOWED_URI_REGEXP: uriPattern(fileScheme),
    ADD_TAGS: ["input"],
    ADD_ATTR: ["checked", "disabled", "type"],
    FORBID_TAGS: ["style", "form", "button", "textarea", "select"],
  });
  purifier = p;
  return p;
}

/** Markdown text → safe HTML. */
export function renderMarkdown(text: string): string {
  const html = marked.parse(text, { gfm: true, breaks: true, async: false }) as string;
  return sanitiser().sanitize(html);
}
