import { Chip, ProgressRing, shortcutCaps } from "../../components";
import { copyText } from "../../lib/clipboard";
import type { HistoryEntry } from "../../lib/contract";
import { formatWhen } from "../../lib/format";
import { Icon } from "../../lib/icons";
import { settingDefaults } from "../../lib/settings";
import { toastError } from "../../lib/text";

/** Where the take is: recording, being written out, being cleaned up. */
export interface DictationState {
  recording: boolean;
  transcribing: boolean;
  cleaning?: boolean;
}

/** The text of the last take; `kept` when a click ended it, so nothing was pasted. */
export interface Shown {
  text: string;
  pasted: boolean;
  kept?: boolean;
}

export function DictationCard({
  state,
  shortcut,
  wakePhrase,
  onToggle,
}: {
  state: DictationState;
  shortcut: string;
  /** what the wake word listens for; no hint without one */
  wakePhrase: string | null;
  onToggle: () => void;
}) {
  const busy = !state.recording && (state.transcribing || !!state.cleaning);
  const look = state.recording ? "recording" : busy ? "busy" : "idle";
  let status;
  if (state.recording)
    status = (
      <>
        <span className="pulse-dot" aria-hidden="true" /> Listening… click to stop
      </>
    );
  else if (state.cleaning) status = "Cleaning up…";
  else if (state.transcribing) status = "Transcribing…";
  else
    status = (
      <>
        Click the microphone, or hold <span className="keycap">{shortcutCaps(shortcut || settingDefaults.hotkey)}</span> in any app
      </>
    );
  return (
    <section className="card dictation-card">
      <button
        type="button"
        className={`mic-button mic-${look}`}
        data-testid="mic-button"
        data-state={look}
        title={state.recording ? "Click to stop" : "Click to start dictating"}
        aria-label={state.recording ? "Click to stop" : "Click to start dictating"}
        onClick={onToggle}
      >
        {busy ? <ProgressRing size={34} /> : <Icon name={state.recording ? "stop" : "mic"} size={38} />}
      </button>
      <div className="dictation-status" data-testid="dictation-status">
        {status}
      </div>
      {wakePhrase && <p className="dictation-hint">Say “{wakePhrase}” to start hands-free when the wake word is on in Settings.</p>}
    </section>
  );
}

export function ResultCard({
  shown,
  onDismiss,
  onSave,
  toast,
}: {
  shown: Shown;
  onDismiss: () => void;
  onSave: (text: string) => void;
  toast: (text: string, error?: boolean, cause?: unknown) => void;
}) {
  const hint = shown.kept ? "not pasted: copy it or save it as a note" : shown.pasted ? "typed into the app in front" : "copied to the clipboard";
  return (
    <section className="card dictation-result" data-testid="dictation-result">
      <div className="dictation-result-head">
        <Chip tone="ready">Just now</Chip>
        <span className="dictation-result-hint">{hint}</span>
        <span className="grow" />
        <button
          type="button"
          className="quiet"
          onClick={() =>
            void copyText(shown.text).then(
              () => toast("Copied"),
              (e) => toastError(toast, e),
            )
          }
        >
          <Icon name="copy" size={15} /> Copy
        </button>
        <button type="button" className="quiet" onClick={() => onSave(shown.text)}>
          <Icon name="notes" size={15} /> Save as note
        </button>
        <button type="button" className="icon-button" title="Dismiss" aria-label="Dismiss" onClick={onDismiss}>
          <Icon name="x" size={15} />
        </button>
      </div>
      <p className="dictation-result-text selectable" data-testid="dictation-result-text">
        {shown.text}
      </p>
    </section>
  );
}

export function RecentList({
  entries,
  onAll,
  onSave,
  toast,
}: {
  entries: readonly HistoryEntry[];
  onAll: () => void;
  onSave: (text: string) => void;
  toast: (text: string, error?: boolean, cause?: unknown) => void;
}) {
  return (
    <section className="dictation-recent" data-testid="dictation-recent">
      <div className="dictation-recent-head">
        <span className="eyebrow">Recent</span>
        <button type="button" className="link-button" onClick={onAll}>
          All history
        </button>
      </div>
      {entries.length === 0 ? (
        <p className="dictation-hint">Your dictations appear here.</p>
      ) : (
        <div className="card dictation-recent-list">
          {entries.map((e, i) => (
            <div className="recent-row" key={`${e.ts}:${i}`} data-testid="recent-row">
              <div className="recent-main">
                <div className="recent-text selectable">{e.text}</div>
                <div className="recent-meta">
                  <span>{formatWhen(e.ts)}</span>
                  {e.cleaned && <span className="lime-chip">cleaned</span>}
                </div>
              </div>
              <button type="button" className="icon-button" title="Copy" aria-label="Copy" onClick={() => void copyText(e.text).catch((err) => toastError(toast, err))}>
                <Icon name="copy" size={15} />
              </button>
              <button type="button" className="icon-button" title="Save as a note" aria-label="Save as a note" onClick={() => onSave(e.text)}>
                <Icon name="notes" size={15} />
              </button>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}
