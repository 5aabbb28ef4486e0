import { useMemo, useState } from "react";
import { PageHead, ProgressRing, Failure, CutShort, targetLanguages, ModelGate, chatOptions, recommendedPack } from "../../components";
import type { ViewProps } from "../../app/context";
import { api } from "../../lib/api";
import { copyText } from "../../lib/clipboard";
import { useSetting } from "../../lib/settings";
import { visibleText } from "../../lib/text";
import { Icon } from "../../lib/icons";
import { toastError } from "../../lib/text";
import { defaultModel } from "./models";
import { useTranslate } from "./useTranslate";
import "./chat.css";

const styles = [
  { value: "", label: "Neutral" },
  { value: "formal", label: "Formal · Sie, vous, usted" },
  { value: "informal", label: "Informal · du, tu, tú" },
  { value: "business", label: "Business correspondence" },
  { value: "technical", label: "Technical, keep terms exact" },
  { value: "literary", label: "Literary, keep the voice" },
];

export function TranslateView({ ctx }: ViewProps) {
  const { caps, packs, progress, install, toast, openNote } = ctx;
  const [fallback] = useState(() => defaultModel(caps));
  const [model] = useSetting("translate_model", fallback);
  const [target, setTarget] = useSetting("translate_target");
  const [source, setSource] = useSetting("translate_source");
  const [tone, setTone] = useSetting("translate_tone");
  const [text, setText] = useState("");
  const { running, streamed, translation, failure, cut, translate, retry } = useTranslate();

  const usable = useMemo(() => {
    const translators = packs
      .filter((p) => p.kind === "model" && p.capabilities.includes("translate") && !p.capabilities.includes("chat"))
      .map((p) => ({ value: p.id, installed: p.installed }));
    return [...chatOptions(packs, caps?.native.foundationModels === true), ...translators].some(
      (o) => o.value === model && o.installed,
    );
  }, [packs, caps, model]);

  const live = visibleText(streamed);
  const shown = running ? (live.thinking ? "Thinking…" : live.text || "…") : translation;

  const save = async () => {
    const title = `Translation · ${target}`;
    try {
      const note = await api.notesCreate("Inbox", title, `# ${title}\n\n${translation}\n`);
      toast("Saved");
      openNote(note.rel);
    } catch (e) {
      toastError(toast, e);
    }
  };

  return (
    <div className="translate-view">
      <PageHead
        eyebrow="Translate"
        title="Thirty languages, no internet."
        sub="Notes, emails, subtitles. Purpose-built translation models are available for the best quality."
      />
      <ModelGate
        ready={usable}
        need="Translation needs a model on this computer."
        rec={caps ? recommendedPack(packs, "translate", caps.hardware.tier) : undefined}
        packs={packs}
        progress={progress}
        install={install}
      />
      <div className="translate-columns">
        <div className="translate-source">
          <textarea
            value={text}
            onChange={(e) => setText(e.target.value)}
            placeholder="Text to translate…"
            aria-label="Text to translate"
          />
          <div className="translate-fields">
            <label>
              From
              <select value={source} onChange={(e) => setSource(e.target.value)}>
                <option value="">Detect automatically</option>
                {targetLanguages.map((l) => (
                  <option key={l} value={l}>
                    {l}
                  </option>
                ))}
              </select>
            </label>
            <label>
              Into
              <select value={target} onChange={(e) => setTarget(e.target.value)}>
                {targetLanguages.map((l) => (
                  <option key={l} value={l}>
                    {l}
                  </option>
                ))}
              </select>
            </label>
            <label>
              Style
              <select value={tone} onChange={(e) => setTone(e.target.value)}>
                {styles.map((s) => (
                  <option key={s.value} value={s.value}>
                    {s.label}
                  </option>
                ))}
              </select>
            </label>
            <button
              type="button"
              className="primary"
              disabled={!usable || !!running}
              onClick={() => void translate({ model, text, target, source, tone })}
              data-testid="translate"
            >
              {running ? <ProgressRing /> : <Icon name="translate" size={15} />} Translate
            </button>
          </div>
        </div>
        <div className="translate-result">
          <div className="translate-output" data-testid="translation">
            {shown ||
              (failure ? (
                <>
                  {cut && <CutShort text={cut} testId="translation-cut" />}
                  <Failure reason={failure} onRetry={() => void retry()} />
                </>
              ) : (
                <span className="chat-hint">The translation appears here.</span>
              ))}
          </div>
          {!running && translation && (
            <div className="translate-actions">
              <button type="button" className="quiet" onClick={() => void copyText(translation).catch((e) => toastError(toast, e))}>
                <Icon name="copy" size={14} /> Copy
              </button>
              <button type="button" className="quiet" onClick={() => void save()} data-testid="save-note">
                <Icon name="notes" size={14} /> Save note
              </button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
