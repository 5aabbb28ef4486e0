// The caption lines both pages keep, and the texts that depend on the error or the source.
import { missingName } from "../../lib/bridge";

export interface CaptionLine {
  text: string;
  tr?: string;
}

/** A finished sentence appended, keeping the newest `keep` lines. */
export function addFinal(lines: readonly CaptionLine[], text: string, keep: number): CaptionLine[] {
  return [...lines, { text }].slice(-keep);
}

/** Every kept line with this original and no translation yet gets it. */
export function addTranslation(lines: readonly CaptionLine[], original: string, text: string): CaptionLine[] {
  if (!lines.some((l) => l.text === original && l.tr === undefined)) return lines as CaptionLine[];
  return lines.map((l) => (l.text === original && l.tr === undefined ? { ...l, tr: text } : l));
}

/**
 * The settings pane that can mend a failure, by what the core said is missing; null when no pane
 * can (no settings bring a sound server that does not answer).
 */
export function paneFor(missing: string | undefined): string | null {
  const name = missingName(missing);
  if (name === "microphone") return "microphone";
  if (name === "sound_server") return null;
  return "speech";
}

/** Percent of the input meter. */
export const meterPercent = (level: number) => Math.min(100, Math.round(level * 240));

export const clampSize = (size: number) => Math.max(16, Math.min(48, size));
