import { useState } from "react";
import type { ViewContext } from "../../app/context";
import { Chip, ProgressRing, targetLanguages } from "../../components";
import { api } from "../../lib/api";
import { dialogs, missingFailure, missingPack } from "../../lib/bridge";
import { copyText } from "../../lib/clipboard";
import { countOf, countWords, formatDuration } from "../../lib/format";
import { useSetting } from "../../lib/settings";
import { uid, visibleText } from "../../lib/text";
import { Icon } from "../../lib/icons";
import { cuesToSrt, exportContent, mergeCues, offeredFormats, type ExportFormat } from "./exporters";
import { exportPath, marksOf, NO_MODEL, transcriptNote, translatedSrtPath, translationModel, type StudioTab, type StudioTranscript } from "./logic";
import { toastError } from "../../lib/text";

const NO_TRANSLATION_MODEL = "Download a translation model first, in Models.";

const extensionOf = (suffix: string) => suffix.slice(suffix.lastIndexOf(".") + 1);

/** The engine as the user chose it: the built-in recogniser, a pack's label, or the id. */
function engineLabel(engine: string, packs: ViewContext["packs"]): string {
  if (engine === "apple") return "built-in recognition";
  if (engine === "py-stt") return "GPU model";
  return packs.find((p) => p.id === engine)?.label ?? engine;
}

/** The transcript with its facts and what can be done with it. */
export function TranscriptCard({
  ctx,
  tab,
  transcript,
  setTranscript,
  flags,
  model,
  setBusy,
}: {
  ctx: ViewContext;
  tab: StudioTab;
  transcript: StudioTranscript;
  setTranscript: (t: StudioTranscript) => void;
  flags: readonly number[];
  model: string | null;
  setBusy: (label: string | null) => void;
}) {
  const { toast } = ctx;
  const [language, setLanguage] = useSetting("subtitle_language");
  const [srtProgress, setSrtProgress] = useState<{ done: number; total: number } | null>(null);
  const segments = transcript.segments ?? [];
  const timed = segments.length > 0;
  const last = segments[segments.length - 1];
  const speakers = typeof transcript.speakers === "number" && transcript.turns ? transcript.speakers : null;

  const exportAs = async (format: ExportFormat) => {
    const ext = extensionOf(format.suffix);
    let path: string | null;
    try {
      path = await dialogs.save({
        title: "Export the transcript",
        defaultPath: exportPath(transcript.source, format.suffix),
        filters: [{ name: ext.toUpperCase(), extensions: [ext] }],
      });
    } catch (e) {
      toastError(toast, e);
      return;
    }
    if (!path) return;
    try {
      const content = exportContent(format.key, transcript);
      if ("markdown" in content) await api.saveDocx(path, content.markdown);
      else await api.saveTextFile(path, content.text);
      toast("Exported");
    } catch (e) {
      toastError(toast, e);
    }
  };

  const translateSrt = async () => {
    const chosen = translationModel(ctx.packs, ctx.caps?.native?.foundationModels, model);
    if (!chosen) {
      toast(NO_TRANSLATION_MODEL, true, missingFailure(NO_TRANSLATION_MODEL, missingPack()));
      return;
    }
    let path: string | null;
    try {
      path = await dialogs.save({
        title: "Save translated captions",
        defaultPath: translatedSrtPath(transcript.source, language),
        filters: [{ name: "SRT", extensions: ["srt"] }],
      });
    } catch (e) {
      toastError(toast, e);
      return;
    }
    if (!path) return;
    const cues = mergeCues(segments);
    setSrtProgress({ done: 0, total: cues.length });
    try {
      const translated = [];
      for (const cue of cues) {
        const answer = await api.translate(uid(), chosen, cue.text, language);
        const text = visibleText(answer).text.trim();
        translated.push({ ...cue, text: text || cue.text });
        setSrtProgress({ done: translated.length, total: cues.length });
      }
      await api.saveTextFile(path, cuesToSrt(translated));
      toast(`Captions in ${language} saved`);
    } catch (e) {
      toastError(toast, e);
    } finally {
      setSrtProgress(null);
    }
  };

  const cleanUp = async () => {
    if (!model) {
      toast(NO_MODEL, true, missingFailure(NO_MODEL, missingPack()));
      return;
    }
    setBusy("Cleaning up");
    try {
      const answer = await api.cleanup(transcript.text, model);
      setTranscript({ ...transcript, text: visibleText(answer).text });
    } catch (e) {
      toastError(toast, e);
    } finally {
      setBusy(null);
    }
  };

  const saveNote = async () => {
    const { title, body } = transcriptNote(transcript.source, transcript.text, marksOf(flags, segments));
    try {
      const note = await api.notesCreate(tab === "meeting" ? "Meetings" : "Inbox", title, body);
      toast("Saved to Notes");
      ctx.openNote(note.rel);
    } catch (e) {
      toastError(toast, e);
    }
  };

  const copy = () =>
    copyText(transcript.text).then(
      () => toast("Copied"),
      (e) => toastError(toast, e),
    );

  return (
    <section className="card studio-transcript" data-testid="transcript-card">
      <div className="studio-chips">
        {transcript.onDevice && <Chip tone="ready">on device</Chip>}
        {transcript.engine && <Chip>{engineLabel(String(transcript.engine), ctx.packs)}</Chip>}
        {speakers !== null && <span className="chip chip-lime">{countOf(speakers, "speaker")}</span>}
        {last && <Chip>{formatDuration(last.start + last.duration)}</Chip>}
        <Chip>{countOf(countWords(transcript.text), "word")}</Chip>
      </div>
      <div className="studio-row studio-actions">
        <button type="button" className="quiet" onClick={copy}>
          <Icon name="copy" size={16} /> Copy
        </button>
        <select
          className="studio-export"
          title="Export the transcript"
          value=""
          data-testid="export-select"
          onChange={(e) => {
            const format = offeredFormats(transcript).find((f) => f.key === e.target.value);
            e.target.value = "";
            if (format) void exportAs(format);
          }}
        >
          <option value="">Export…</option>
          {offeredFormats(transcript).map((f) => (
            <option key={f.key} value={f.key}>
              {f.label}
            </option>
          ))}
        </select>
        {timed && (
          <span className="studio-translate">
            <select value={language} onChange={(e) => setLanguage(e.target.value)} aria-label="Caption language">
              {targetLanguages.map((l) => (
                <option key={l} value={l}>
                  {l}
                </option>
              ))}
            </select>
            <button
              type="button"
              className="quiet"
              title="Captions translated cue by cue with a local model"
              disabled={srtProgress !== null}
              onClick={() => void translateSrt()}
            >
              {srtProgress ? (
                <>
                  <ProgressRing size={16} /> {srtProgress.done}/{srtProgress.total}
                </>
              ) : (
                <>
                  <Icon name="translate" size={16} /> Translated SRT
                </>
              )}
            </button>
          </span>
        )}
        <button type="button" className="quiet" title="Fix punctuation and fillers with a local model" onClick={() => void cleanUp()}>
          <Icon name="sparkle" size={16} /> Clean up
        </button>
        <button type="button" className="quiet" onClick={() => void saveNote()}>
          <Icon name="notes" size={16} /> Save note
        </button>
      </div>
      <div className="studio-text" data-testid="transcript-text">
        {transcript.text.trim() ? transcript.text : "(no speech detected)"}
      </div>
    </section>
  );
}
