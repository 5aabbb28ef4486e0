// What the Read-aloud view sends and shows, from its settings.
import type { SystemVoice } from "../../lib/contract";

export const kokoroSpeakers = [
  "af", "af_bella", "af_sarah", "am_adam", "am_michael", "bf_emma", "bf_isabella", "bm_george", "bm_lewis", "af_nicole", "af_sky",
] as const;

export const speakerLabel = (name: string) => name.replace("_", " ");

/** The engine sent to the core: the voice-cloning choice runs on the MLX speech engine. */
export const sentEngine = (engine: string) => (engine === "py-clone" ? "py-tts" : engine);

/** The rate sent: the system's 0..1 scale, or a speed factor for every other engine. */
export function sentRate(engine: string, slider: number): number {
  return engine === "apple" ? Math.min(slider, 1) : 0.6 + 0.9 * slider;
}

export function speedHint(engine: string, slider: number): string {
  if (engine !== "apple") return `${sentRate(engine, slider).toFixed(2)}×`;
  if (slider <= 0.45) return "slower";
  if (slider < 0.55) return "normal";
  return `about ${(1 + (slider - 0.5) * 6).toFixed(1)}×`;
}

export function sentVoice(engine: string, voice: string, reference: string): string | undefined {
  if (engine === "py-clone") return reference ? `ref:${reference}` : undefined;
  return voice || undefined;
}

/** System voices of quality 1 or more, by language and then name. */
export function systemVoiceList(voices: readonly SystemVoice[]): SystemVoice[] {
  return voices
    .filter((v) => v.quality >= 1)
    .sort((a, b) => a.language.localeCompare(b.language) || a.name.localeCompare(b.name));
}

export const minutesFor = (words: number) => Math.max(1, Math.round(words / 160));
