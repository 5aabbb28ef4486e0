import { useCallback, useMemo, useState } from "react";
import type { ViewContext } from "../../app/context";
import { LanguagePicker, ModelPicker, optionLanguages, sttOptions } from "../../components";
import { api } from "../../lib/api";
import { dialogs } from "../../lib/bridge";
import type { EnrolledVoice } from "../../lib/contract";
import { useSetting } from "../../lib/settings";
import { Icon } from "../../lib/icons";
import { toastError } from "../../lib/text";

const VOICE_FILES = ["wav", "mp3", "m4a", "aiff", "flac", "mp4", "mov"];

/** Language, recognition engine and speaker labels. */
export function RecognitionCard({
  ctx,
  speakerPacksReady,
  speakerCount,
  setSpeakerCount,
  hasVoices,
}: {
  ctx: ViewContext;
  speakerPacksReady: boolean;
  speakerCount: number;
  setSpeakerCount: (n: number) => void;
  hasVoices: boolean;
}) {
  const [engine, setEngine] = useSetting("transcribe_engine");
  const [locale, setLocale] = useSetting("dictation_locale");
  const [labelSpeakers, setLabelSpeakers] = useSetting("transcribe_speakers");
  const [nameSpeakers, setNameSpeakers] = useSetting("name_speakers");
  const native = ctx.caps?.native;
  const options = useMemo(() => sttOptions(ctx.packs, native?.sttOnDevice), [ctx.packs, native?.sttOnDevice]);
  const selected = options.find((o) => o.value === engine) ?? null;
  const codes = optionLanguages(selected, native?.sttLocaleIds ?? []);

  return (
    <section className="card studio-settings" data-testid="recognition-card">
      <LanguagePicker value={locale} onChange={setLocale} codes={codes} />
      <ModelPicker
        label="Recognition"
        hint="downloads on first use"
        drawerLabel="Compare models"
        options={options}
        value={engine}
        onChange={setEngine}
        packs={ctx.packs}
        progress={ctx.progress}
        install={ctx.install}
        remove={ctx.remove}
        lang={locale || undefined}
      />
      <label className="studio-check">
        <input
          type="checkbox"
          data-setting="transcribe_speakers"
          checked={!!labelSpeakers && speakerPacksReady}
          disabled={!speakerPacksReady}
          onChange={(e) => setLabelSpeakers(e.target.checked)}
        />
        {" Label speakers "}
        {!speakerPacksReady && <span className="field-hint">(download the two speaker packs)</span>}
      </label>
      {labelSpeakers && speakerPacksReady && (
        <>
          <label className="studio-check">
            {"Number of speakers "}
            <input
              type="number"
              className="studio-count"
              min={0}
              max={12}
              value={speakerCount}
              onChange={(e) => {
                const n = Math.round(Number(e.target.value));
                setSpeakerCount(Number.isFinite(n) ? Math.min(12, Math.max(0, n)) : 0);
              }}
            />
            <span className="field-hint">0 = detect</span>
          </label>
          <label className="studio-check">
            <input
              type="checkbox"
              data-setting="name_speakers"
              checked={!!nameSpeakers}
              disabled={!hasVoices}
              onChange={(e) => setNameSpeakers(e.target.checked)}
            />
            {" Use enrolled names "}
            {!hasVoices && <span className="field-hint">(enrol a voice below)</span>}
          </label>
        </>
      )}
    </section>
  );
}
/** The enrolled voices, and a reload for after an enrolment or a deletion. */
export function useEnrolledVoices(): [EnrolledVoice[], () => Promise<unknown>] {
  const [voices, setVoices] = useState<EnrolledVoice[]>([]);
  const reload = useCallback(
    () =>
      api
        .voicesList()
        .then((list) => Array.isArray(list) && setVoices(list))
        // a refresh: the voices shown stay until the next one succeeds
        .catch(() => {}),
    [],
  );
  return [voices, reload];
}


/** The enrolled voices, by which transcripts name their speakers. */
export function VoicesCard({
  voices,
  reload,
  toast,
}: {
  voices: readonly EnrolledVoice[];
  reload: () => Promise<unknown>;
  toast: ViewContext["toast"];
}) {
  const enrol = async () => {
    const name = window.prompt("Whose voice is this?")?.trim();
    if (!name) return;
    try {
      const picked = await dialogs.open({ multiple: false, filters: [{ name: "Audio", extensions: VOICE_FILES }] });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return;
      const voice = await api.voiceEnroll(name, path);
      await reload();
      toast(`${voice?.name || name} enrolled`);
    } catch (e) {
      toastError(toast, e);
    }
  };

  const forget = (name: string) =>
    api
      .voiceDelete(name)
      .catch((e) => toastError(toast, e))
      .then(() => reload());

  return (
    <section className="card studio-voices" data-testid="voices-card">
      <div className="studio-row studio-card-head">
        <h2>Known voices</h2>
        <button type="button" className="quiet" onClick={() => void enrol()}>
          <Icon name="plus" size={16} /> Enrol a voice
        </button>
      </div>
      <p className="field-hint">
        Ten to twenty seconds of someone speaking. Transcripts then say their name instead of “Speaker 2”. Stored only in
        your vault.
      </p>
      {voices.map((v) => (
        <div key={v.name} className="studio-voice" data-voice={v.name}>
          <span>{v.name}</span>
          <span className="field-hint">{Math.round(v.seconds)}s</span>
          <button
            type="button"
            className="icon-button"
            title={`Forget ${v.name}'s voice`}
            aria-label={`Forget ${v.name}'s voice`}
            onClick={() => void forget(v.name)}
          >
            <Icon name="trash" size={16} />
          </button>
        </div>
      ))}
    </section>
  );
}

export function TemplatesHint() {
  return (
    <section className="card studio-hint">
      <h2>Note templates</h2>
      <p className="field-hint">
        After transcribing, pick how the note is written: meeting minutes, SOAP (clinical or veterinary), DAP or BIRP for
        therapy, a legal memo, an HR investigation record, a research interview memo or lecture notes. “Copy for your
        record system” gives plain text with upper-case headings.
      </p>
    </section>
  );
}
