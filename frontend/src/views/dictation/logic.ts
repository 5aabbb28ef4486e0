import type { VocabularyPreset } from "./presets";

/** The vocabulary with a preset's missing terms added, and how many were added. */
export function mergePreset(vocabulary: string, preset: VocabularyPreset): { vocabulary: string; added: number } {
  const known = new Set(
    vocabulary
      .split(",")
      .map((t) => t.trim().toLowerCase())
      .filter(Boolean),
  );
  const fresh = preset.terms.filter((t) => !known.has(t.toLowerCase()));
  const head = vocabulary.trim().replace(/,\s*$/, "");
  return { vocabulary: [head, ...fresh].filter(Boolean).join(", "), added: fresh.length };
}

export const presetToast = (added: number, preset: VocabularyPreset) =>
  `${added} ${preset.label.toLowerCase()} terms added`;

const TITLE_MAX = 60;

/** A note title from a dictation: its first sentence, at most 60 characters. */
export function noteTitle(text: string): string {
  const end = text.search(/[.!?]/);
  const first = (end < 0 ? text : text.slice(0, end)).trim();
  return [...first].slice(0, TITLE_MAX).join("").trim() || "Dictation";
}

const GPU = "py-stt:";

/** The picker's selection for the stored engine: a GPU engine shows as the option of its model. */
export function shownEngine(engine: string, mlxModel: string, optionValues: readonly string[]): string {
  if (engine !== "py-stt") return engine;
  const gpu = optionValues.filter((v) => v.startsWith(GPU));
  return gpu.find((v) => v.slice(GPU.length) === mlxModel) ?? gpu[0] ?? "py-stt";
}

/** What choosing an option stores: a GPU option names its model apart and the engine "py-stt". */
export function chosenEngine(value: string): { engine: string; mlxModel?: string } {
  return value.startsWith(GPU) ? { engine: "py-stt", mlxModel: value.slice(GPU.length) } : { engine: value };
}
