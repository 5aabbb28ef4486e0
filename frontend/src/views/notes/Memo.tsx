// Voice memos in a note: the recorder (core-side recording, polled), its bar under the editor,
// and the player with its waveform in reading mode.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../lib/api";
import { errorKind } from "../../lib/bridge";
import { loadLocalMedia, releaseLocalMedia } from "../../lib/localMedia";
import { Icon } from "../../lib/icons";
import { formatMemoTime } from "./noteText";
import { toastError } from "../../lib/text";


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
        a.pause();
        releaseLocalMedia(a.src);
      }
    };
  }, [path]);

  const fail = () => {
    wanted.current = false;
    setMissing(true);
    setPlaying(false);
  };

  // play() is also refused when a Pause interrupts it (AbortError), which is what was asked then;
  // only a source that cannot play is a failure
  const refused = (e: unknown) => {
    if (e instanceof DOMException && e.name === "NotSupportedError") return fail();
    if (audio.current?.paused) {
      wanted.current = false;
      setPlaying(false);
    }
  };

  const toggle = () => {
    if (missing || unreadable) return;
    if (playing) {
      wanted.current = false;
      audio.current?.pause();
      setPlaying(false);
      return;
    }
    wanted.current = true;
    setPlaying(true);
    if (audio.current) {
      // while the file still loads, its arrival starts the sound
      if (audio.current.src) void audio.current.play().catch(refused);
      return;
    }
    const a = new Audio();
    a.ontimeupdate = () => setPosition(a.currentTime);
    a.onended = () => {
      wanted.current = false;
      setPlaying(false);
      setPosition(0);
      a.currentTime = 0;
    };
    a.onerror = fail;
    audio.current = a;
    loadLocalMedia(path).then(
      (src) => {
        if (audio.current !== a) return releaseLocalMedia(src);
        a.src = src;
        if (wanted.current) void a.play().catch(refused);
      },
      () => {
        if (audio.current === a) fail();
      },
    );
  };

  return (
    <div className="memo" data-testid="memo">
      <div className="memo-row">
        <button className="memo-play" title={playing ? "Pause" : "Play"} aria-label={playing ? "Pause" : "Play"} disabled={missing || unreadable !== null} onClick={toggle}>
          <Icon name={playing ? "pause" : "play"} size={16} />
        </button>
        <Waveform peaks={peaks} progress={duration ? position / duration : 0} />
        <span className="memo-name">{missing ? "This recording is missing from the vault." : unreadable ?? (label || "Voice memo")}</span>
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
