import { useCallback, useEffect, useMemo, useState } from "react";
import type { ViewProps } from "../../app/context";
import { LanguagePicker, ModelPicker, optionLanguages, PageHead, sttOptions } from "../../components";
import { api } from "../../lib/api";
import type { HistoryEntry } from "../../lib/contract";
import { useEvent } from "../../lib/events";
import { useSetting } from "../../lib/settings";
import { CleanupCard } from "./CleanupCard";
import { DictationCard, RecentList, ResultCard, type DictationState, type Shown } from "./DictationCards";
import { chosenEngine, noteTitle, shownEngine } from "./logic";
import { SettingsChecks, ShortcutField } from "./SettingsFields";
import { SnippetsCard } from "./SnippetsCard";
import "./dictation.css";
import { toastError } from "../../lib/text";
import { wakePhrase } from "../../lib/wake";

const RECENT = 6;

/** Push-to-talk dictation: the take, its result, the recent takes and every setting the core reads. */
export function DictationView({ ctx }: ViewProps) {
  const [state, setState] = useState<DictationState>({ recording: false, transcribing: false });
  const [shown, setShown] = useState<Shown | null>(null);
  const [recent, setRecent] = useState<HistoryEntry[]>([]);
  const [engine, setEngine] = useSetting("dictation_engine");
  const [mlxModel, setMlxModel] = useSetting("mlx_stt_model");
  const [locale, setLocale] = useSetting("dictation_locale");

  const native = ctx.caps?.native;
  const reloadRecent = useCallback(
    () =>
      api
        .historyList(RECENT)
        .then((list) => Array.isArray(list) && setRecent(list))
        // a refresh after each dictation: the list shown stays until the next one succeeds
        .catch(() => {}),
    [],
  );
  useEffect(() => {
    void reloadRecent();
  }, [reloadRecent]);

  useEvent("dictation-state", (s) => setState({ recording: !!s?.recording, transcribing: !!s?.transcribing, cleaning: !!s?.cleaning }));
  useEvent("dictation-result", ({ text, pasted }) => {
    if (text) setShown({ text, pasted: !!pasted });
    void reloadRecent();
  });

  const toggle = () => {
    if (state.recording) {
      api
        .dictationStop()
        .then((text) => {
          if (typeof text === "string" && text) setShown({ text, pasted: false, kept: true });
          else ctx.toast("No speech detected");
          void reloadRecent();
        })
        .catch((e) => toastError(ctx.toast, e));
      return;
    }
    setShown(null);
    api.dictationStart().catch((e) => toastError(ctx.toast, e));
  };

  const saveNote = (text: string, toastText: string) =>
    api
      .notesCreate("Inbox", noteTitle(text), text)
      .then((note) => {
        ctx.toast(toastText);
        ctx.openNote(note.rel);
      })
      .catch((e) => toastError(ctx.toast, e));

  const options = useMemo(
    () => sttOptions(ctx.packs, native?.sttOnDevice).filter((o) => !o.pack || (o.pack.capabilities ?? []).includes("dictation")),
    [ctx.packs, native?.sttOnDevice],
  );
  const pickerValue = shownEngine(engine, mlxModel, options.map((o) => o.value));
  const selected = options.find((o) => o.value === pickerValue) ?? null;
  const codes = optionLanguages(selected, native?.sttLocaleIds ?? []);

  const chooseEngine = (value: string) => {
    const next = chosenEngine(value);
    if (next.mlxModel !== undefined) setMlxModel(next.mlxModel);
    setEngine(next.engine);
  };

  return (
    <div className="view dictation-view" data-testid="dictation-view">
      <PageHead
        eyebrow="Dictation"
        title="Hold a key, speak, let go."
        sub="The words are typed into whatever app is in front, and never leave this computer."
      />
      {native?.dictationEnabled === false && engine === "apple" && (
        <div className="dictation-strip">
          <span>The built-in recogniser is switched off on this computer. A downloaded model works without it.</span>
          <button type="button" className="quiet" onClick={() => api.openSettingsPane("dictation").catch((e) => toastError(ctx.toast, e))}>
            Open Keyboard settings
          </button>
        </div>
      )}
      <div className="dictation-columns">
        <div className="dictation-column">
          <DictationCard state={state} shortcut={ctx.caps?.hotkey ?? ""} wakePhrase={wakePhrase(ctx.packs)} onToggle={toggle} />
          {shown && (
            <ResultCard shown={shown} onDismiss={() => setShown(null)} onSave={(t) => saveNote(t, "Saved to Notes")} toast={ctx.toast} />
          )}
          <RecentList
            entries={recent}
            onAll={() => ctx.setView("history")}
            onSave={(t) => saveNote(t, "Saved to Notes → Inbox")}
            toast={ctx.toast}
          />
        </div>
        <div className="dictation-column">
          <section className="card dictation-settings" data-testid="dictation-settings">
            <LanguagePicker
              value={locale}
              onChange={setLocale}
              codes={codes}
              note={codes.length > 1 ? "Pick the language you speak; models that cannot handle it are marked below." : undefined}
            />
            <ModelPicker
              label="Recognition"
              hint="The built-in engine needs no download"
              drawerLabel="Compare models"
              options={options}
              value={pickerValue}
              onChange={chooseEngine}
              packs={ctx.packs}
              progress={ctx.progress}
              install={ctx.install}
              remove={ctx.remove}
              lang={locale || undefined}
            />
            <ShortcutField ctx={ctx} />
            <SettingsChecks />
          </section>
          <CleanupCard ctx={ctx} />
          <SnippetsCard />
        </div>
      </div>
    </div>
  );
}
