// Voice memos in a note: the recorder (core-side recording, polled), its bar under the editor,
// and the player with its waveform in reading mode.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../lib/api";
import { errorKind } from "../../lib/bridge";
import { localMediaSource } from "../../lib/localMedia";
import { Icon } from "../../lib/icons";
import { formatMemoTime } from "./noteText";
import { toastError } from "../../lib/text";


/** What a memo the player cannot decode says: the words every reader of sound here gives. */
const NO_TRACK = "this file has no audio track we can read";

export interface RecorderState {
  recording: boolean;
  seconds: number;
  level: number;
  saving: boolean;
}

const idle: RecorderState = { recording: false, seconds: 0, level: 0, saving: false };

/** The core's voice-memo recorder, polled every 150 ms while it records. */
export function useNoteRecorder(toast: (text: string, error?: boolean, cause?: unknown) => void) {
  const [state, setState] = useState<RecorderState>(idle);
  const poll = useRef<number | null>(null);

  const stopPoll = useCallback(() => {
    if (poll.current !== null) window.clearInterval(poll.current);
    poll.current = null;
  }, []);
  useEffect(() => stopPoll, [stopPoll]);

  const start = useCallback(async () => {
    try {
      await api.noteRecordStart();
    } catch (e) {
      toastError(toast, e);
      return;
    }
    setState({ recording: true, seconds: 0, level: 0, saving: false });
    stopPoll();
    poll.current = window.setInterval(async () => {
      try {
        const s = (await api.noteRecordLevel()) as { recording: boolean; seconds: number; level: number };
        setState((old) => ({ ...old, recording: s.recording, seconds: s.seconds, level: s.level }));
        if (!s.recording) stopPoll();
      } catch {
        stopPoll();
      }
    }, 150);
  }, [stopPoll, toast]);

  const cancel = useCallback(async () => {
    stopPoll();
    setState(idle);
    // a cancel the core refused may leave the microphone recording: say so
    await api.noteRecordCancel().catch((e) => toastError(toast, e));
  }, [stopPoll, toast]);

  /** Stops and keeps the recording: its {rel, seconds}, or null after an error toast. */
  const stop = useCallback(
    async (title: string): Promise<{ rel: string; seconds: number } | null> => {
      setState((s) => ({ ...s, saving: true }));
      try {
        const r = (await api.noteRecordStop(title)) as { rel: string; seconds: number };
        return r;
      } catch (e) {
        toastError(toast, e);
        return null;
      } finally {
        stopPoll();
        setState(idle);
      }
    },
    [stopPoll, toast],
  );
  return { state, start, stop, cancel };
}

export type NoteRecorder = ReturnType<typeof useNoteRecorder>;

export function MemoRecorderBar({ state, onDiscard, onSave }: { state: RecorderState; onDiscard: () => void; onSave: () => void }) {
  if (!state.recording && !state.saving) return null;
  const silent = state.level < 0.004 && state.seconds > 2;
  return (
    <div className="memo-bar">
      <span className="memo-dot" aria-hidden="true" />
      <div className="memo-meter">
        <div style={{ width: `${Math.min(100, Math.round(state.level * 260))}%` }} />
      </div>
      <span className="memo-caption">{silent ? "No sound is reaching the microphone." : "Recording a voice memo into this note."}</span>
      <span className="memo-time">{formatMemoTime(state.seconds)}</span>
      <button className="btn ghost" onClick={onDiscard}>Discard</button>
      <button className="btn primary" onClick={onSave} disabled={state.saving}>
        {state.saving ? <span className="spinner" aria-label="Saving" /> : "Save"}
      </button>
    </div>
  );
}

export function Waveform({ peaks, progress }: { peaks: number[]; progress: number }) {
  const bars = peaks.length ? peaks : new Array(48).fill(0.15);
  return (
    <div className="waveform" aria-hidden="true">
      {bars.map((p, i) => (
        <span key={i} className={i / bars.length <= progress ? "played" : ""} style={{ height: `${Math.max(8, p * 100)}%` }} />
      ))}
    </div>
  );
}

export function MemoPlayer({
  path,
  label,
  transcript,
  onTranscribe,
  onDelete,
  onRemoveText,
}: {
  path: string;
  label: string;
  transcript?: string;
  onTranscribe: () => void;
  onDelete: () => void;
  onRemoveText: () => void;
}) {
  const [peaks, setPeaks] = useState<number[]>([]);
  const [duration, setDuration] = useState(0);
  const [position, setPosition] = useState(0);
  const [playing, setPlaying] = useState(false);
  // sound is wanted but none is heard yet: the file is still being reached or read ahead
  const [waiting, setWaiting] = useState(false);
  const [missing, setMissing] = useState(false);
  // Why a file that is there cannot be outlined (not sound, or a header that lies): the core's
  // sentence, the same every reader of sound gives.
  const [unreadable, setUnreadable] = useState<string | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  // whether sound is wanted: a Pause pressed while the file still loads is kept
  const wanted = useRef(false);

  useEffect(() => {
    let live = true;
    api
      .audioPeaks(path, 96)
      .then((r) => {
        const res = r as { peaks: number[]; seconds: number };
        if (!live) return;
        setPeaks(res.peaks ?? []);
        setDuration(res.seconds ?? 0);
      })
      .catch((e) => {
        if (!live) return;
        if (errorKind(e) === "not_found") setMissing(true);
        else setUnreadable(e instanceof Error ? e.message : String(e));
      });
    return () => {
      live = false;
      wanted.current = false;
      const a = audio.current;
      audio.current = null;
      if (a) {
        // let go of the stream now, not when the page's memory is next collected
        a.onerror = null;
        a.pause();
        a.removeAttribute("src");
        a.load();
      }
    };
  }, [path]);

  const stopped = () => {
    wanted.current = false;
    setPlaying(false);
    setWaiting(false);
  };

  const fail = () => {
    stopped();
    setMissing(true);
  };

  // The player cannot say why it cannot play: the core, reading the file, can (gone, or no sound
  // it can read), and a file the core reads but the player cannot decode has no track it can play.
  const failPlaying = () => {
    stopped();
    api.audioPeaks(path, 8).then(
      () => setUnreadable(NO_TRACK),
      (e) => {
        if (errorKind(e) === "not_found") setMissing(true);
        else setUnreadable(e instanceof Error ? e.message : String(e));
      },
    );
  };

  // play() is also refused when a Pause interrupts it (AbortError), which is what was asked then;
  // only a source that cannot play is a failure
  const refused = (e: unknown) => {
    if (e instanceof DOMException && e.name === "NotSupportedError") return failPlaying();
    if (audio.current?.paused) stopped();
  };

  const toggle = () => {
    if (missing || unreadable) return;
    if (playing) {
      audio.current?.pause();
      stopped();
      return;
    }
    wanted.current = true;
    setPlaying(true);
    setWaiting(true);
    if (audio.current) {
      void audio.current.play().catch(refused);
      return;
    }
    let src: string;
    try {
      src = localMediaSource(path);
    } catch {
      return fail();
    }
    // streamed: the sound starts once its first part is read, however long the file
    const a = new Audio();
    a.preload = "auto";
    a.ontimeupdate = () => setPosition(a.currentTime);
    a.onwaiting = () => setWaiting(wanted.current);
    a.onplaying = () => setWaiting(false);
    a.onended = () => {
      stopped();
      setPosition(0);
      a.currentTime = 0;
    };
    a.onerror = failPlaying;
    audio.current = a;
    a.src = src;
    void a.play().catch(refused);
  };

  return (
    <div className="memo" data-testid="memo">
      <div className="memo-row">
        <button
          className={waiting ? "memo-play waiting" : "memo-play"}
          title={playing ? "Pause" : "Play"}
          aria-label={playing ? "Pause" : "Play"}
          aria-busy={waiting}
          disabled={missing || unreadable !== null}
          onClick={toggle}
        >
          {waiting ? <span className="spinner" aria-hidden="true" /> : <Icon name={playing ? "pause" : "play"} size={16} />}
        </button>
        <Waveform peaks={peaks} progress={duration ? position / duration : 0} />
        <span className="memo-name">
          {missing ? "This recording is missing from the vault." : unreadable !== null ? `${label || "Voice memo"}: ${unreadable}` : label || "Voice memo"}
        </span>
        <span className="memo-time">{formatMemoTime(playing || position !== 0 ? position : duration)}</span>
        {!missing && !unreadable && !transcript && (
          <button className="btn ghost small" onClick={onTranscribe}>Write it out as text</button>
        )}
        <button className="btn danger small" onClick={onDelete}>Delete this recording</button>
      </div>
      {transcript && (
        <div className="memo-transcript">
          <p>{transcript}</p>
          <button className="btn ghost small" onClick={() => void navigator.clipboard.writeText(transcript)}>Copy</button>
          <button className="btn ghost small" onClick={onRemoveText}>Remove this text</button>
        </div>
      )}
    </div>
  );
}
