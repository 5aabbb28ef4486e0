import { useEffect, useState } from "react";
import { LanguagePicker, ModelPicker, PageHead, Chip, chatOptions, baseLanguages, targetLanguages } from "../../components";
import type { ViewProps } from "../../app/context";
import { api } from "../../lib/api";
import { useEvent } from "../../lib/events";
import { useSetting } from "../../lib/settings";
import { Icon } from "../../lib/icons";
import { addFinal, addTranslation, meterPercent, paneFor, type CaptionLine } from "./logic";
import "./live.css";
import { toastError } from "../../lib/text";


export function LiveView({ ctx }: ViewProps) {
  const [source, setSource] = useSetting("live_source");
  const [locale, setLocale] = useSetting("dictation_locale");
  const [translate, setTranslate] = useSetting("live_translate");
  const [target, setTarget] = useSetting("live_target");
  const [model, setModel] = useSetting("live_model");
  const [running, setRunning] = useState(false);
  const [phase, setPhase] = useState("");
  const [level, setLevel] = useState(0);
  const [error, setError] = useState<{ text: string; missing?: string } | null>(null);
  const [lines, setLines] = useState<CaptionLine[]>([]);
  const [partial, setPartial] = useState("");
  // the settings panes this computer has: a button for a missing one could only fail
  const [panes, setPanes] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    api.settingsPanes().then(
      (list) => live && setPanes(Array.isArray(list) ? list : []),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  const openPane = (pane: string | null) =>
    pane && panes.includes(pane) ? (
      <button type="button" className="quiet" onClick={() => api.openSettingsPane(pane).catch((e) => toastError(ctx.toast, e))}>
        Open settings
      </button>
    ) : null;

  useEvent("captions-state", (s) => {
    setRunning(!!s.running);
    if (typeof s.phase === "string") setPhase(s.phase);
    if (!s.running) setLevel(0);
  });
  useEvent("captions-level", (l) => setLevel(typeof l.level === "number" ? l.level : 0));
  useEvent("captions", (c) => {
    if (c.kind === "partial") setPartial(c.text);
    else if (c.kind === "final") {
      setPartial("");
      setLines((ls) => addFinal(ls, c.text, 41));
    } else if (c.kind === "translation") setLines((ls) => addTranslation(ls, c.original, c.text));
    else if (c.kind === "error") setError({ text: c.text, missing: c.missing });
  });

  const start = () => {
    setLines([]);
    setError(null);
    setPhase("starting");
    api
      .liveStart(source, locale || undefined, translate ? target : undefined, translate ? model : undefined)
      .catch((e) => toastError(ctx.toast, e));
  };
  const stop = () => {
    api.liveStop().catch((e) => toastError(ctx.toast, e));
  };

  const native = ctx.caps?.native;
  const codes = baseLanguages(native?.sttLocaleIds ?? []);
  const shown = lines.slice(-6);
  const waiting = phase === "awaiting-permission";

  return (
    <div className="view live-view" data-testid="live-view">
      <PageHead
        eyebrow="Live"
        title="Captions for whatever is playing."
        sub="A floating subtitle strip over any call, video or meeting, recognized on this computer. Optionally translated sentence by sentence."
        right={
          running ? (
            <button type="button" className="dark" onClick={stop}>
              <Icon name="stop" size={14} /> Stop
            </button>
          ) : (
            <button type="button" className="primary" onClick={start}>
              <Icon name="play" size={14} /> Start captions
            </button>
          )
        }
      />
      {native?.dictationEnabled === false && (
        <div className="live-strip">
          <span>Captions need the speech recogniser: its English model is missing on this computer.</span>
          {openPane("dictation")}
        </div>
      )}
      <div className="live-columns">
        <div className="live-column">
          <section className="live-panel" data-testid="live-panel">
            {shown.length === 0 && !partial ? (
              <p className="live-empty">{running ? "Listening…" : "Captions appear here and in the floating overlay."}</p>
            ) : (
              <>
                {shown.map((l, i) => (
                  <div className="live-line" key={i}>
                    <p className="live-text">{l.text}</p>
                    {l.tr !== undefined && <p className="live-tr">{l.tr}</p>}
                  </div>
                ))}
                {partial && <p className="live-partial">{partial}</p>}
              </>
            )}
          </section>
          <div className="live-status">
            <Chip tone={running ? "ready" : ""}>{waiting ? "waiting for permission" : running ? "live" : "idle"}</Chip>
            {running && (
              <div className="live-meter" title="Input level">
                <div style={{ width: `${meterPercent(level)}%` }} />
              </div>
            )}
            <span className="hint">
              {source === "system" ? "This computer's sound is captured from the sound server's monitor of the default output." : "Microphone mode captures the room."}
            </span>
          </div>
          {waiting && <p className="hint">Waiting for the sound system to grant access to the input.</p>}
          {error && (
            <div className="live-strip error" data-testid="live-error">
              <span>{error.text}</span>
              {openPane(paneFor(error.missing))}
            </div>
          )}
        </div>
        <div className="live-column">
          <section className="card live-settings">
            <div className="field">
              <span className="field-label">Source</span>
              <div className="switch-row" role="group">
                {(
                  [
                    ["mic", "microphone"],
                    ["system", "this computer's sound"],
                  ] as const
                ).map(([v, l]) => (
                  <button type="button" key={v} className={source === v ? "on" : ""} aria-pressed={source === v} onClick={() => setSource(v)}>
                    {l}
                  </button>
                ))}
              </div>
            </div>
            <LanguagePicker value={locale} onChange={setLocale} codes={codes} note="Captions use the speech recogniser on this computer." />
            <label className="check">
              <input type="checkbox" checked={translate} onChange={(e) => setTranslate(e.target.checked)} /> Translate finished sentences
            </label>
            {translate && (
              <>
                <label className="field">
                  <span className="field-label">Into</span>
                  <select value={target} onChange={(e) => setTarget(e.target.value)}>
                    {targetLanguages.map((t) => (
                      <option key={t} value={t}>
                        {t}
                      </option>
                    ))}
                  </select>
                </label>
                <ModelPicker
                  label="Translation model"
                  drawerLabel="Compare models"
                  options={chatOptions(ctx.packs, native?.foundationModels === true)}
                  value={model}
                  onChange={setModel}
                  packs={ctx.packs}
                  progress={ctx.progress}
                  install={ctx.install}
                  remove={ctx.remove}
                />
              </>
            )}
            <p className="hint">
              Recognition runs on this computer, so captions need no download. The small Qwen model translates a sentence in about a second on a recent processor.
            </p>
          </section>
        </div>
      </div>
    </div>
  );
}
