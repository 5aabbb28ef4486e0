// The page's fixed vocabularies: language names, the GPU voices and the translation targets.
import type { EngineOption } from "./packRules";

export const languageNames: Readonly<Record<string, string>> = {
  af: "Afrikaans", ar: "Arabic", be: "Belarusian", bg: "Bulgarian", bn: "Bengali", bs: "Bosnian", ca: "Catalan",
  cs: "Czech", cy: "Welsh", da: "Danish", de: "German", el: "Greek", en: "English", es: "Spanish", et: "Estonian",
  eu: "Basque", fa: "Persian", fi: "Finnish", fr: "French", ga: "Irish", gl: "Galician", he: "Hebrew", hi: "Hindi",
  hr: "Croatian", hu: "Hungarian", hy: "Armenian", id: "Indonesian", is: "Icelandic", it: "Italian", ja: "Japanese",
  ka: "Georgian", kk: "Kazakh", km: "Khmer", kn: "Kannada", ko: "Korean", lo: "Lao", lt: "Lithuanian", lv: "Latvian",
  mk: "Macedonian", ml: "Malayalam", mn: "Mongolian", mr: "Marathi", ms: "Malay", mt: "Maltese", my: "Burmese",
  ne: "Nepali", nl: "Dutch", no: "Norwegian", pl: "Polish", pt: "Portuguese", ro: "Romanian", ru: "Russian",
  si: "Sinhala", sk: "Slovak", sl: "Slovenian", sq: "Albanian", sr: "Serbian", sv: "Swedish", sw: "Swahili",
  ta: "Tamil", te: "Telugu", th: "Thai", tl: "Tagalog", tr: "Turkish", uk: "Ukrainian", ur: "Urdu", ug: "Uyghur",
  vi: "Vietnamese", yue: "Cantonese", zh: "Chinese",
};

/** The voices of the GPU speech model, id → label. */
export const mlxVoices: readonly { id: string; label: string }[] = [
  ["af_heart", "Heart · American female"], ["af_bella", "Bella · American female"],
  ["af_nicole", "Nicole · American female"], ["af_sarah", "Sarah · American female"],
  ["af_sky", "Sky · American female"], ["am_adam", "Adam · American male"],
  ["am_michael", "Michael · American male"], ["am_echo", "Echo · American male"],
  ["bf_emma", "Emma · British female"], ["bf_isabella", "Isabella · British female"],
  ["bm_george", "George · British male"], ["bm_lewis", "Lewis · British male"],
  ["jf_alpha", "Alpha · Japanese female"], ["jm_kumo", "Kumo · Japanese male"],
  ["zf_xiaobei", "Xiaobei · Chinese female"], ["zm_yunjian", "Yunjian · Chinese male"],
  ["ef_dora", "Dora · Spanish female"], ["em_alex", "Alex · Spanish male"],
  ["ff_siwis", "Siwis · French female"], ["hf_alpha", "Alpha · Hindi female"],
  ["if_sara", "Sara · Italian female"], ["pf_dora", "Dora · Portuguese female"],
].map(([id, label]) => ({ id, label }));

/** Translation targets, sent by name. */
export const targetLanguages: readonly string[] = [
  "English", "Spanish", "French", "German", "Italian", "Portuguese", "Dutch", "Polish", "Swedish", "Danish",
  "Norwegian", "Finnish", "Czech", "Slovak", "Hungarian", "Romanian", "Bulgarian", "Greek", "Croatian", "Ukrainian",
  "Russian", "Turkish", "Arabic", "Hebrew", "Hindi", "Chinese (Simplified)", "Chinese (Traditional)", "Japanese",
  "Korean", "Vietnamese", "Thai", "Indonesian",
];

const head = (code: string) => code.split(/[-_]/)[0];

/** "en-US" → "en". */
export const baseLanguage = (code: string): string => head(code).toLowerCase();

/** The English name of a locale's language, or the code itself. */
export const languageName = (code: string): string => languageNames[head(code)] ?? code;

/** The distinct base languages of some locale codes, sorted by name. */
export function baseLanguages(codes: readonly string[]): string[] {
  const distinct = [...new Set(codes.map(baseLanguage).filter(Boolean))];
  return distinct.sort((a, b) => languageName(a).localeCompare(languageName(b)));
}

/** The languages an engine option can be told to use. */
export function optionLanguages(option: EngineOption | null | undefined, systemLocales: readonly string[] = []): string[] {
  if (!option) return [];
  if (option.pack?.langs?.length) return option.pack.langs;
  if (option.value === "apple") return baseLanguages(systemLocales);
  return [];
}
