import { useEffect, useRef, useState } from "react";
import { ModelPicker, PageHead, mlxVoices, voiceOptions } from "../../components";
import type { ViewProps } from "../../app/context";
import { api } from "../../lib/api";
import { dialogs } from "../../lib/bridge";
import type { SystemVoice } from "../../lib/contract";
import { countOf, countWords } from "../../lib/format";
import { splitParts } from "../../lib/reader";
import { store, useSetting } from "../../lib/settings";
import { Icon } from "../../lib/icons";
import { toastError } from "../../lib/text";
import {
  kokoroSpeakers,
  minutesFor,
  sentEngine,
  sentRate,
  sentVoice,
  speakerLabel,
  speedHint,
  systemVoiceList,
} from "./voice";
import "./readaloud.css";

const START_TEXT =
  "Paste or type anything here, then press Speak. Long texts start playing within a second while the rest is still being generated.";
const TITLE = "Read aloud";

/** The text being read, its current part marked and kept in view; a click stops reading. */
function ReadView({ text, playing, easy, onStop }: { text: string; playing: number; easy: boolean; onStop: () => void }) {
  const current = useRef<HTMLParagraphElement | null>(null);
  useEffect(() => {
    current.current?.scrollIntoView?.({ block: "center", behavior: "smooth" });
  }, [playing]);
  return (
    <div className={easy ? "read-view easy" : "read-view"} title="Click to stop and edit" onClick={onStop} role="button">
      {splitParts(text).map((part, i) => (
        <p
          key={i}
          ref={i === playing ? current : undefined}
          className={i === playing ? "read-part now" : i < playing ? "read-part past" : "read-part"}
        >
          {part}
        </p>
      ))}
    </div>
  );
}

export function ReadAloudView({ ctx }: ViewProps) {
  const { toast, reader, caps, packs, progress, install, remove } = ctx;
  const [engine, setEngine] = useSetting("tts_engine");
  const [voice, setVoice] = useSetting("tts_voice");
  const [speaker, setSpeaker] = useSetting("tts_speaker");
  const [slider, setSlider] = useSetting("tts_rate");
  const [easy, setEasy] = useSetting("read_easy");
  const [follow, setFollow] = useSetting("read_follow");
  const [text, setText] = useState(START_TEXT);
  const [reference, setReference] = useState("");
  const [saving, setSaving] = useState(false);
  const [systemVoices, setSystemVoices] = useState<SystemVoice[]>([]);

  useEffect(() => {
    api
      .voices()
      .then((r) => setSystemVoices(systemVoiceList(r.voices)))
      // without the list the voice menu offers the default voice only, which still reads
      .catch(() => {});
  }, []);

  // Notes reads aloud with the engine chosen here.
  useEffect(() => {
    try {
      localStorage.setItem("tts_engine_notes", sentEngine(engine));
    } catch {
      // storage may be unavailable; Notes then uses the system voices
    }
  }, [engine]);

  const isApple = engine === "apple";
  const shownSlider = isApple ? Math.min(slider, 1) : slider;
  const sent = () => ({
    engine: sentEngine(engine),
    voice: sentVoice(engine, voice, reference),
    rate: sentRate(engine, slider),
    speaker,
  });

  const s = reader.state;
  const reading = follow && !!s && s.title === TITLE && !s.done && s.playing >= 0;

  const speak = () => {
    if (engine === "py-clone" && !reference) {
      toast("Choose a reference recording first.", true);
      return;
    }
    const v = sent();
    void reader.start(text, v.engine, v.voice, v.rate, v.speaker, TITLE);
  };

  const save = async () => {
    setSaving(true);
    try {
      const v = sent();
      const path = await api.ttsToFile(text, v.engine, v.voice, v.rate, v.speaker);
      toast("Saved to your vault's Attachments");
      // the file is saved and said so; a file manager that does not open changes nothing
      api.reveal(path).catch(() => {});
    } catch (e) {
      toastError(toast, e);
    } finally {
      setSaving(false);
    }
  };

  const chooseEngine = (value: string) => {
    if (value === "py-tts" || value === "py-clone") {
      const clone = value === "py-clone";
      const pack = packs.find(
        (p) => p.kind === "mlx" && (clone ? p.capabilities.includes("clone") : p.capabilities.includes("tts") && !p.capabilities.includes("clone")),
      );
      if (pack?.repo) {
        void store.set(clone ? "mlx_clone_model" : "mlx_tts_model", pack.repo).then(() => store.save()).catch((e) => toastError(toast, e));
      }
    }
    setEngine(value);
  };

  const chooseReference = async () => {
    try {
      const picked = await dialogs.open({ filters: [{ name: "Audio", extensions: ["wav", "mp3", "m4a", "aiff", "flac"] }] });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) setReference(path);
    } catch {
      // no dialog outside the shell
    }
  };

  const words = countWords(text);
  return (
    <div className="readaloud">
      <PageHead
        eyebrow="Read aloud"
        title="Every voice, on this computer."
        sub="Proofread by ear, listen to an article, or turn notes into audio. Playback starts while the rest is still being generated."
      />
      <div className="readaloud-columns">
        <div className="readaloud-main">
          {reading ? (
            <ReadView text={text} playing={s.playing} easy={easy} onStop={reader.stop} />
          ) : (
            <textarea
              className={easy ? "read-text easy" : "read-text"}
              value={text}
              onChange={(e) => setText(e.target.value)}
              aria-label="Text to read aloud"
            />
          )}
          <div className="readaloud-actions">
            <button className="primary" onClick={speak}>
              <Icon name="play" size={14} /> Speak
            </button>
            <button className="quiet" onClick={save} disabled={saving}>
              {saving ? <span className="spinner" aria-label="Saving" /> : <Icon name="down" size={14} />} Save as audio
            </button>
            <span className="field-hint">
              {countOf(words, "word")} · ≈{minutesFor(words)} min
            </span>
          </div>
        </div>
        <div className="card readaloud-side">
          <ModelPicker
            label="Voice engine"
            hint="downloads on first use"
            options={voiceOptions(packs, caps?.native?.tts)}
            value={engine}
            onChange={chooseEngine}
            packs={packs}
            progress={progress}
            install={install}
            remove={remove}
            drawerLabel="Compare voices"
          />
          {isApple && (
            <label className="field">
              <span className="field-label">System voice</span>
              <select value={voice} onChange={(e) => setVoice(e.target.value)}>
                <option value="">Default for your language</option>
                {systemVoices.map((v) => (
                  <option key={v.id} value={v.id}>
                    {v.name} · {v.language}
                    {v.quality >= 2 ? " · enhanced" : ""}
                  </option>
                ))}
              </select>
            </label>
          )}
          {(engine === "model.kokoro-en" || engine === "model.kokoro-multi") && (
            <label className="field">
              <span className="field-label">Speaker</span>
              <select value={speaker} onChange={(e) => setSpeaker(Number(e.target.value))}>
                {kokoroSpeakers.map((name, i) => (
                  <option key={name} value={i}>
                    {speakerLabel(name)}
                  </option>
                ))}
              </select>
            </label>
          )}
          {engine === "model.piper-libritts" && (
            <label className="field">
              <span className="field-label">Speaker id (0–903)</span>
              <input
                type="number"
                min={0}
                max={903}
                className="speaker-id"
                value={speaker}
                onChange={(e) => setSpeaker(Number(e.target.value))}
              />
            </label>
          )}
          {engine === "py-tts" && (
            <label className="field">
              <span className="field-label">Voice</span>
              <select value={voice || "af_heart"} onChange={(e) => setVoice(e.target.value)}>
                {mlxVoices.map((v) => (
                  <option key={v.id} value={v.id}>
                    {v.label}
                  </option>
                ))}
              </select>
            </label>
          )}
          {engine === "py-clone" && (
            <div className="field">
              <span className="field-label">
                Reference recording <span className="field-hint">ten seconds of clean speech</span>
              </span>
              <div className="reference-row">
                <input readOnly value={reference} placeholder="Choose a WAV or M4A…" />
                <button className="quiet" onClick={chooseReference}>
                  <Icon name="folder" size={14} /> Choose
                </button>
              </div>
            </div>
          )}
          <label className="field">
            <span className="field-label">
              Speed <span className="field-hint">{speedHint(engine, shownSlider)}</span>
            </span>
            <input
              type="range"
              min={0.25}
              max={isApple ? 1 : 3.5}
              step={0.01}
              value={shownSlider}
              onChange={(e) => setSlider(Number(e.target.value))}
            />
          </label>
          <label className="check">
            <input type="checkbox" checked={follow} onChange={(e) => setFollow(e.target.checked)} /> Highlight what is being read
          </label>
          <label className="check">
            <input type="checkbox" checked={easy} onChange={(e) => setEasy(e.target.checked)} /> Easy reading{" "}
            <span className="field-hint">wider letters, longer lines apart, warm page</span>
          </label>
        </div>
      </div>
    </div>
  );
}
