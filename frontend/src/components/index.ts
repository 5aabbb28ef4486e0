// The shared components and rules the views are built from.
export { PageHead, Chip, ProgressRing, Failure, CutShort, type Tab, type Tone } from "./basics";
export { DropZone, extensionOf } from "./DropZone";
export { JobProgress, jobProgressText } from "./JobProgress";
export { ShortcutRecorder } from "./ShortcutRecorder";
export { PackCard, ModelGate } from "./PackCard";
export { LanguagePicker } from "./LanguagePicker";
export { ModelPicker } from "./ModelPicker";
export {
  recommendedPack,
  installWithEngine,
  sttOptions,
  voiceOptions,
  chatOptions,
  downloadPercent,
  packBusy,
  downloadable,
  tierRank,
  type EngineOption,
  type Tier,
} from "./packRules";
export {
  languageNames,
  mlxVoices,
  targetLanguages,
  baseLanguage,
  languageName,
  baseLanguages,
  optionLanguages,
} from "./languages";
export { shortcutFromKey, shortcutCaps, isModifierOnly, type KeyPress } from "./shortcut";
