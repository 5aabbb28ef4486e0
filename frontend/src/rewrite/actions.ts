import type { ChatMessage, Pack } from "../lib/contract";

export interface RewriteAction {
  key: string;
  label: string;
  instruction: string;
}

export const rewriteActions: readonly RewriteAction[] = [
  { key: "shorter", label: "Shorter", instruction: "Rewrite the text to be about half as long, keeping every important point." },
  { key: "friendlier", label: "Friendlier", instruction: "Rewrite the text in a warmer, friendlier tone." },
  { key: "formal", label: "More formal", instruction: "Rewrite the text in a clear, professional tone." },
  { key: "grammar", label: "Fix grammar", instruction: "Fix spelling, grammar and punctuation. Change nothing else." },
  { key: "list", label: "Make a list", instruction: "Turn the text into a concise bulleted list." },
  { key: "expand", label: "Expand", instruction: "Expand the text with one or two more sentences of useful detail." },
  { key: "translate", label: "Translate to English", instruction: "Translate the text into English. Output only the translation." },
];

export const REWRITE_TEMPERATURE = 0.3;

/** The two messages of one rewrite request. */
export function rewriteMessages(instruction: string, text: string): ChatMessage[] {
  return [
    { role: "system", content: `${instruction} Output only the rewritten text, no preamble.` },
    { role: "user", content: text },
  ];
}

export interface ModelOption {
  value: string;
  label: string;
}

/** The desktop's own model when it has one, then every installed chat pack. */
export function modelOptions(packs: readonly Pack[], systemModel: boolean): ModelOption[] {
  const options: ModelOption[] = systemModel ? [{ value: "apple", label: "System language model (built in)" }] : [];
  for (const p of packs)
    if (p.kind === "model" && p.installed && p.capabilities.includes("chat")) options.push({ value: p.id, label: p.label });
  return options;
}

/** The stored choice while it is still offered, else the first option; the setting itself is left alone. */
export function chosenModel(options: readonly ModelOption[], stored: string): string | null {
  if (stored && options.some((o) => o.value === stored)) return stored;
  return options[0]?.value ?? null;
}

export interface Snippet {
  trigger: string;
  text: string;
}

/** Snippets that get a button: trigger and text both non-blank. */
export const usableSnippets = (snippets: readonly Snippet[] | null | undefined): Snippet[] =>
  (Array.isArray(snippets) ? snippets : []).filter(
    (s) => typeof s?.trigger === "string" && typeof s?.text === "string" && s.trigger.trim() !== "" && s.text.trim() !== "",
  );
