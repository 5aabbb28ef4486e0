// One file through the engine chosen in Studio, with speaker labels when asked for: the
// transcript both the Transcribe and the Record Screen tabs show.
import { api } from "../../lib/api";
import { store } from "../../lib/settings";
import { sentEngine, studioTranscript, type StudioTranscript } from "./logic";

export interface SpeakerChoice {
  count: number; // 0: the engine decides
  nameSpeakers: boolean;
}

export async function transcribeFile(
  path: string,
  choice: string,
  language: string,
  speakers: SpeakerChoice | null,
): Promise<StudioTranscript> {
  const { engine, mlxModel } = sentEngine(choice);
  if (mlxModel !== undefined) {
    await store.set("mlx_stt_model", mlxModel);
    await store.save();
  }
  const lang = language || undefined;
  const result = speakers
    ? await api.transcribeWithSpeakers(path, engine, lang, speakers.count > 0 ? speakers.count : undefined, speakers.nameSpeakers)
    : await api.transcribe(path, engine, lang);
  return studioTranscript(result, engine);
}
