// Studio's "Record screen" tab: a screen video with sound, then its transcript, captions beside
// it, chapters from a local model and a note in "Recordings".
import { useEffect, useMemo, useRef, useState } from "react";
import { Chip, DropZone, ProgressRing, chatOptions } from "../../components";
import type { ViewProps } from "../../app/context";
import { api } from "../../lib/api";
import { copyText } from "../../lib/clipboard";
import type { Chapter } from "../../lib/contract";
import { countOf, countWords, formatDuration } from "../../lib/format";
import { useEvent } from "../../lib/events";
import { useSetting } from "../../lib/settings";
import { uid } from "../../lib/text";
import { Icon } from "../../lib/icons";
import { sentence } from "../../lib/text";
import { chapterLines, toSrt } from "./exporters";
import { chosenModel, fileName, transcriptNote, type StudioTranscript } from "./logic";
import { toastError } from "../../lib/text";
import { transcribeFile } from "./transcribeFile";
import { captionsPath, homeShort, recordingNote, recordingTitle } from "./recordScreen";
import { RecognitionCard, VoicesCard, useEnrolledVoices } from "./SideCards";
import { BusyCard } from "./BusyCard";
import "./recordScreen.css";
import { useLatest } from "../../lib/latest";

interface Recording {
  recording: boolean;
  path: string | null;
  /** when it started, in the page's clock (ms) */
  started: number;
  seconds: number;
}

const IDLE: Recording = { recording: false, path: null, started: 0, seconds: 0 };
const MEDIA = ["wav", "mp3", "m4a", "aac", "aiff", "aif", "flac", "caf", "ogg", "mp4", "mov", "m4v", "mkv", "webm"];
const SPEAKER_PACKS = ["model.pyannote-seg", "model.speaker-embed"];

export function RecordScreenTab({ ctx }: ViewProps) {
  const { toast, openNote, packs, caps } = ctx;
  const [mic, setMic] = useSetting("screenrec_mic");
  const [engine] = useSetting("transcribe_engine");
  const [locale] = useSetting("dictation_locale");
  const [labelSpeakers] = useSetting("transcribe_speakers");
  const [nameSpeakers] = useSetting("name_speakers");
  const [summaryModel] = useSetting("summary_model");
  const [cleanupModel] = useSetting("cleanup_model");

  const [rec, setRec] = useState<Recording>(IDLE);
  const [stopping, setStopping] = useState(false);
  const [lastPath, setLastPath] = useState<string | null>(null);
  const [captions, setCaptions] = useState<string | null>(null);
  const [chapters, setChapters] = useState<Chapter[]>([]);
  const [transcript, setTranscript] = useState<StudioTranscript | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [turns, setTurns] = useState<{ done: number; total: number } | null>(null);
  const [speakerCount, setSpeakerCount] = useState(0);
  const [voices, reloadVoices] = useEnrolledVoices();
  // a stop made here, so that the core's "stopped" event is not taken for one made elsewhere
  const stoppingHere = useRef(false);
  const shown = useLatest(rec);

  const chatChoices = useMemo(() => chatOptions(packs, caps?.native?.foundationModels), [packs, caps?.native?.foundationModels]);
  const model = chosenModel(summaryModel, cleanupModel, chatChoices);
  const speakerPacksReady = SPEAKER_PACKS.every((id) => packs.some((p) => p.id === id && p.installed));


  // A recording that runs in the core (started before the view opened) is shown with its time.
  useEffect(() => {
    let live = true;
    void reloadVoices();
    api
      .screenRecordStatus()
      .then((s) => {
        if (live && s?.recording)
          setRec({ recording: true, path: s.path, started: Date.now() - s.seconds * 1000, seconds: s.seconds });
      })
      // a recording started elsewhere is shown when the core can say so; the tab works without
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [reloadVoices]);

  useEffect(() => {
    if (!rec.recording) return;
    const timer = setInterval(() => setRec((r) => ({ ...r, seconds: (Date.now() - r.started) / 1000 })), 500);
    return () => clearInterval(timer);
  }, [rec.recording]);

  useEvent("transcribe-progress", ({ done, total }) => setTurns({ done, total }));
  useEvent("screenrec-state", (state) => {
    if (state.recording) {
      if (!shown.current.recording) setRec({ recording: true, path: state.path, started: Date.now(), seconds: 0 });
      if (state.warning) toast(sentence(state.warning), true);
    } else if (shown.current.recording && !stoppingHere.current) {
      // stopped from the menu bar or the local API: the file stays where it was written
      setLastPath(shown.current.path);
      setRec({ ...IDLE, seconds: shown.current.seconds });
      if (state.error) toast(state.error, true);
    }
  });

  const transcribe = async (path: string): Promise<StudioTranscript | null> => {
    setBusy(fileName(path));
    setTranscript(null);
    setTurns(null);
    setChapters([]);
    try {
      const t = await transcribeFile(path, engine, locale,
        labelSpeakers && speakerPacksReady ? { count: speakerCount, nameSpeakers } : null);
      setTranscript(t);
      return t;
    } catch (e) {
      toastError(toast, e);
      return null;
    } finally {
      setBusy(null);
      setTurns(null);
    }
  };

  const start = async () => {
    try {
      const path = await api.screenRecordStart(mic);
      setLastPath(null);
      setCaptions(null);
      setChapters([]);
      setTranscript(null);
      setRec({ recording: true, path, started: Date.now(), seconds: 0 });
    } catch (e) {
      toastError(toast, e);
    }
  };

  const stop = async () => {
    if (stoppingHere.current) return;
    stoppingHere.current = true;
    setStopping(true);
    let result;
    try {
      result = await api.screenRecordStop();
    } catch (e) {
      setRec({ ...IDLE });
      toastError(toast, e);
      return;
    } finally {
      stoppingHere.current = false;
      setStopping(false);
    }
    setRec({ ...IDLE, seconds: result.seconds });
    setLastPath(result.path);
    setCaptions(null);
    // a recorder that failed midway keeps what it wrote: say why, then go on with that file
    if (result.error) toast(`${result.error} What was recorded until then is saved as ${fileName(result.path)}.`, true);
    else toast(`Saved to Recordings · ${fileName(result.path)}`);
    const t = await transcribe(result.path);
    if (!t || t.segments.length === 0) return;
    const srt = captionsPath(result.path);
    try {
      await api.saveTextFile(srt, toSrt(t.segments));
      setCaptions(srt);
    } catch {
      // the captions are a convenience: the video and the transcript stay
    }
    if (!model) return;
    setBusy("Marking chapters");
    try {
      const found = await api.meetingChapters(uid(), model, chapterLines(t));
      setChapters(Array.isArray(found) ? found : []);
    } catch {
      setChapters([]);
    } finally {
      setBusy(null);
    }
  };

  const saveNote = async () => {
    if (!transcript) return;
    try {
      if (lastPath) {
        const title = recordingTitle(lastPath);
        const note = await api.notesCreate("Recordings", title, recordingNote(title, lastPath, captions, chapters, transcript.text));
        toast("Saved to Notes → Recordings");
        openNote(note.rel);
      } else {
        const { title, body } = transcriptNote(transcript.source, transcript.text, []);
        const note = await api.notesCreate("Inbox", title, body);
        toast("Saved to Notes");
        openNote(note.rel);
      }
    } catch {
      // not reported: the transcript stays on screen
    }
  };

  const reveal = (path: string) => void api.reveal(path).catch((e) => toastError(toast, e));
  const segments = transcript?.segments ?? [];
  const last = segments[segments.length - 1];
  const speakers = typeof transcript?.speakers === "number" && transcript.turns ? transcript.speakers : null;

  return (
    <div className="studio-columns" data-testid="record-screen">
      <div className="studio-main">
        <section className="card studio-meeting" data-testid="record-card" data-recording={rec.recording}>
          <div className={rec.recording ? "studio-meeting-icon live" : "studio-meeting-icon"} aria-hidden="true">
            <Icon name="video" size={34} />
          </div>
          <div className="studio-meeting-text">
            <h2>{rec.recording ? "Recording the screen" : "Record the screen with a transcript"}</h2>
            <p className="field-hint">
              The display, what this computer is playing and your voice go into one MP4 in your vault. When you stop, it is
              transcribed, captions are written next to the video, and chapters are marked. Nothing is uploaded.
            </p>
            <div className="studio-row">
              {rec.recording ? (
                <>
                  <span className="record-timer" data-testid="record-timer">
                    {formatDuration(rec.seconds)}
                  </span>
                  <button type="button" className="primary studio-stop" onClick={() => void stop()} disabled={stopping}>
                    {stopping ? <ProgressRing size={16} /> : <Icon name="stop" size={16} />} Stop
                  </button>
                </>
              ) : (
                <button type="button" className="primary" onClick={() => void start()} disabled={!!busy}>
                  <Icon name="video" size={16} /> Record
                </button>
              )}
            </div>
          </div>
        </section>
        <label className="studio-check">
          <input type="checkbox" checked={!!mic} disabled={rec.recording} onChange={(e) => setMic(e.target.checked)} />
          {" Include my microphone "}
          <span className="field-hint">
            Your default microphone is mixed into the sound. Recordings land in your vault&apos;s Recordings folder.
          </span>
        </label>

        {busy ? (
          <BusyCard text={busy} turns={turns} testId="record-busy" />
        ) : (
          <DropZone
            label="Or drop an earlier screen recording"
            hint="wav, mp3, m4a, aiff, flac, mp4, mov, m4v, webm"
            accept={MEDIA}
            onFiles={(paths) => {
              if (paths.length === 0) return;
              setLastPath(null);
              setCaptions(null);
              void transcribe(paths[0]);
            }}
          />
        )}

        {lastPath && (
          <section className="card record-saved" data-testid="record-saved">
            <h2>Your recording is saved</h2>
            <div className="record-path" title={lastPath}>
              {homeShort(lastPath)}
            </div>
            <p className="field-hint">
              {captions ? "Captions with the same name are next to it. " : ""}
              {transcript ? "Save the note to keep the transcript in Notes → Recordings." : ""}
            </p>
            <div className="studio-row">
              <button type="button" className="quiet" onClick={() => reveal(lastPath)}>
                <Icon name="folder" size={16} /> Show in folder
              </button>
              <button
                type="button"
                className="quiet"
                onClick={() => void api.quickLook(lastPath).catch((e) => toastError(toast, e))}
              >
                <Icon name="play" size={16} /> Play
              </button>
              <button
                type="button"
                className="icon-button"
                title="Copy the location"
                aria-label="Copy the location"
                onClick={() =>
                  void copyText(lastPath).then(
                    () => toast("Location copied"),
                    (e) => toastError(toast, e),
                  )
                }
              >
                <Icon name="copy" size={16} />
              </button>
            </div>
          </section>
        )}

        {chapters.length > 0 && (
          <section className="card record-chapters" data-testid="record-chapters">
            <h2>Chapters</h2>
            <ol>
              {chapters.map((c, i) => (
                <li key={i}>
                  {c.start !== null && <span className="record-at">{formatDuration(c.start)}</span>}
                  {c.title}
                </li>
              ))}
            </ol>
          </section>
        )}

        {transcript && (
          <section className="card studio-transcript" data-testid="record-transcript">
            <div className="studio-chips">
              {transcript.onDevice && <Chip tone="ready">on device</Chip>}
              {speakers !== null && <span className="chip chip-lime">{countOf(speakers, "speaker")}</span>}
              {last && <Chip>{formatDuration(last.start + last.duration)}</Chip>}
              <Chip>{countOf(countWords(transcript.text), "word")}</Chip>
            </div>
            <div className="studio-row">
              <button
                type="button"
                className="quiet"
                onClick={() =>
                  void copyText(transcript.text).then(
                    () => toast("Copied"),
                    (e) => toastError(toast, e),
                  )
                }
              >
                <Icon name="copy" size={16} /> Copy
              </button>
              {lastPath && (
                <button type="button" className="quiet" onClick={() => reveal(lastPath)}>
                  <Icon name="video" size={16} /> Show video
                </button>
              )}
              <button type="button" className="quiet" onClick={() => void saveNote()}>
                <Icon name="notes" size={16} /> Save note
              </button>
            </div>
            <div className="studio-text" data-testid="record-transcript-text">
              {transcript.text.trim() ? transcript.text : "(no speech detected)"}
            </div>
          </section>
        )}
      </div>
      <div className="studio-side">
        <RecognitionCard
          ctx={ctx}
          speakerPacksReady={speakerPacksReady}
          speakerCount={speakerCount}
          setSpeakerCount={setSpeakerCount}
          hasVoices={voices.length > 0}
        />
        <VoicesCard voices={voices} reload={reloadVoices} toast={toast} />
        <section className="card studio-hint">
          <h2>What you get</h2>
          <p className="field-hint">
            An MP4 you can send anywhere, an SRT file with the same name, chapter marks from a local model, and a note in
            Recordings with the transcript. Drop the MP4 into Documents to make a smaller copy or pull the audio out.
          </p>
        </section>
      </div>
    </div>
  );
}
