import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ViewProps } from "../../app/context";
import { chatOptions, DropZone, PageHead } from "../../components";
import { api } from "../../lib/api";
import type { MeetingSummary, SummaryTemplate } from "../../lib/contract";
import { formatDuration } from "../../lib/format";
import { useEvent } from "../../lib/events";
import { useSetting } from "../../lib/settings";
import { AudioToolsTab } from "./AudioToolsTab";
import { chosenModel, fileName, studioTabs, tabFrom, type StudioTab, type StudioTranscript } from "./logic";
import { toastError } from "../../lib/text";
import { transcribeFile } from "./transcribeFile";
import { MeetingCard, type MeetingState } from "./MeetingCard";
import { RecordScreenTab } from "./RecordScreenTab";
import { RecognitionCard, TemplatesHint, VoicesCard, useEnrolledVoices } from "./SideCards";
import { SummaryCard } from "./SummaryCard";
import { TranscriptCard } from "./TranscriptCard";
import { BusyCard } from "./BusyCard";
import "./studio.css";

const TAB_LABELS: Record<StudioTab, { label: string; hint: string }> = {
  transcribe: { label: "Transcribe", hint: "Turn a recording into text" },
  meeting: { label: "Meeting", hint: "Record what this computer is playing" },
  record: { label: "Record screen", hint: "Screen video with a transcript" },
  tools: { label: "Audio tools", hint: "Noise, fillers, vocals" },
};
const TABS = studioTabs.map((value) => ({ value, ...TAB_LABELS[value] }));

export const MEDIA = ["wav", "mp3", "m4a", "aac", "aiff", "aif", "flac", "caf", "ogg", "mp4", "mov", "m4v", "mkv", "webm"];
const SPEAKER_PACKS = ["model.pyannote-seg", "model.speaker-embed"];

/** The tab handed over by another view or the menu bar, read once when Studio opens. */
function handedOverTab(): StudioTab {
  try {
    return tabFrom(sessionStorage.getItem("studio_tab"));
  } catch {
    return "transcribe";
  }
}

/** The audio workbench: transcription with speakers, meetings, screen recordings and audio tools. */
export function StudioView({ ctx }: ViewProps) {
  const { toast, packs } = ctx;
  const [tab, setTab] = useState<StudioTab>(handedOverTab);
  const [speakerCount, setSpeakerCount] = useState(0);
  const [busy, setBusy] = useState<string | null>(null);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [transcript, setTranscript] = useState<StudioTranscript | null>(null);
  const [summary, setSummary] = useState<MeetingSummary | null>(null);
  const [meeting, setMeeting] = useState<MeetingState>({ recording: false });
  const [flags, setFlags] = useState<number[]>([]);
  const [voices, reloadVoices] = useEnrolledVoices();
  const [templates, setTemplates] = useState<SummaryTemplate[]>([]);
  const [callApp, setCallApp] = useState<string | null>(null);

  const [engine] = useSetting("transcribe_engine");
  const [locale] = useSetting("dictation_locale");
  const [labelSpeakers] = useSetting("transcribe_speakers");
  const [nameSpeakers] = useSetting("name_speakers");
  const [cleanupModel] = useSetting("cleanup_model");
  const [summaryModel] = useSetting("summary_model");
  const [audioOnly] = useSetting("meeting_audio_only");

  const native = ctx.caps?.native;
  const chatChoices = useMemo(() => chatOptions(packs, native?.foundationModels), [packs, native?.foundationModels]);
  const model = chosenModel(summaryModel, cleanupModel, chatChoices);
  const speakerPacksReady = SPEAKER_PACKS.every((id) => packs.some((p) => p.id === id && p.installed));
  const withSpeakers = labelSpeakers && speakerPacksReady;


  useEffect(() => {
    try {
      sessionStorage.removeItem("studio_tab");
    } catch {
      // no session storage: nothing was handed over
    }
    void reloadVoices();
    api
      .templatesList()
      .then((list) => Array.isArray(list) && setTemplates(list))
      // the built-in templates of the menu still serve
      .catch(() => {});
    api
      .callAppRunning()
      .then((app) => setCallApp(typeof app === "string" && app ? app : null))
      // the call hint is a nicety; recording works without it
      .catch(() => {});
  }, [reloadVoices]);

  useEvent("tray-action", ({ action }) => {
    if (action !== "screenrec" && action !== "meeting") return;
    setTab(action === "screenrec" ? "record" : "meeting");
    // the frame hands the tab over for a Studio that is not open; this one is
    setTimeout(() => sessionStorage.removeItem("studio_tab"), 0);
  });
  useEvent("transcribe-progress", ({ done, total }) => setProgress({ done, total }));
  useEvent("call-detected", ({ app, started }) => {
    setCallApp(app || null);
    if (started) setMeeting((m) => (m.recording ? m : { recording: true, started: Date.now() }));
  });
  useEvent("call-ended", () => setCallApp(null));

  /** Transcribes the first path; answers the transcript, or nothing after an error toast. */
  const transcribe = useCallback(
    async (paths: readonly string[]): Promise<StudioTranscript | null> => {
      const path = paths[0];
      if (!path) return null;
      setBusy(fileName(path));
      setTranscript(null);
      setProgress(null);
      setSummary(null);
      try {
        const shown = await transcribeFile(path, engine, locale, withSpeakers ? { count: speakerCount, nameSpeakers } : null);
        setTranscript(shown);
        if (!shown.text.trim()) toast("No speech detected");
        return shown;
      } catch (e) {
        toastError(toast, e);
        return null;
      } finally {
        setBusy(null);
        setProgress(null);
      }
    },
    [engine, locale, withSpeakers, speakerCount, nameSpeakers, toast],
  );

  // a stop already under way, so that the recorder's own end does not stop it twice
  const stopping = useRef(false);

  const start = () => {
    api
      .meetingStart()
      .then((path) => {
        setFlags([]);
        setMeeting({ recording: true, path, started: Date.now() });
      })
      .catch((e) => toastError(toast, e));
  };

  const stop = async () => {
    if (stopping.current) return;
    stopping.current = true;
    try {
      let wav: string;
      try {
        wav = await api.meetingStop();
      } catch (e) {
        setMeeting({ recording: false });
        toastError(toast, e);
        return;
      }
      setMeeting({ recording: false, path: wav });
      setTab("meeting");
      if (audioOnly) {
        try {
          const vault = ctx.caps?.vault ?? "";
          const done = await api.convertFiles([wav], "m4a", `${vault}/Recordings`);
          const saved = done.files?.[0];
          toast(`Saved ${saved ? fileName(saved) : "recording"} to Recordings`);
          // the recording is saved and said so; the folder opening is a courtesy
          if (saved) api.reveal(saved).catch(() => {});
        } catch (e) {
          toastError(toast, e);
        }
        return;
      }
      await transcribe([wav]);
    } finally {
      stopping.current = false;
    }
  };

  useEvent("meeting-state", ({ recording, error }) => {
    if (recording) {
      setMeeting((m) => (m.recording ? m : { recording: true, started: Date.now() }));
      return;
    }
    if (error && (meeting.recording || stopping.current)) {
      // the recorder failed on the way: say why, then keep what it recorded
      toast(error, true);
      if (!stopping.current) void stop();
      return;
    }
    setMeeting((m) => (m.recording ? { recording: false, path: m.path } : m));
  });

  const flag = () => {
    if (!meeting.recording || meeting.started === undefined) return;
    const seconds = (Date.now() - meeting.started) / 1000;
    setFlags((f) => [...f, seconds]);
    toast(`Flagged ${formatDuration(seconds)}`);
  };

  const dropLabel = tab === "meeting" ? "Or drop a meeting recording" : "Drop audio or video here";

  return (
    <div className="view studio-view" data-testid="studio-view" data-tab={tab}>
      <PageHead
        eyebrow="Studio"
        title="From sound to text."
        sub="Transcribe recordings, meetings and screen recordings with speaker labels. Export captions and research formats. Clean audio. All of it on this computer."
        tabs={TABS}
        tab={tab}
        onTab={(value) => setTab(value as StudioTab)}
      />
      {tab === "record" ? (
        <RecordScreenTab ctx={ctx} />
      ) : tab === "tools" ? (
        <AudioToolsTab ctx={ctx} setBusy={setBusy} />
      ) : (
        <div className="studio-columns">
          <div className="studio-main">
            {tab === "meeting" && (
              <MeetingCard
                meeting={meeting}
                flags={flags.length}
                callApp={callApp}
                onStart={start}
                onStop={() => void stop()}
                onFlag={flag}
              />
            )}
            {busy ? (
              <BusyCard text={busy} turns={progress} testId="studio-busy" />
            ) : (
              <DropZone
                onFiles={(paths) => void transcribe(paths)}
                accept={MEDIA}
                label={dropLabel}
                hint="wav, mp3, m4a, aiff, flac, mp4, mov, m4v, webm"
              />
            )}
            {transcript && (
              <>
                <TranscriptCard
                  ctx={ctx}
                  tab={tab}
                  transcript={transcript}
                  setTranscript={setTranscript}
                  flags={flags}
                  model={model}
                  setBusy={setBusy}
                />
                <SummaryCard
                  ctx={ctx}
                  transcript={transcript}
                  summary={summary}
                  setSummary={setSummary}
                  flags={flags}
                  templates={templates}
                  model={model}
                  chatChoices={chatChoices}
                />
              </>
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
            {tab === "meeting" && <TemplatesHint />}
          </div>
        </div>
      )}
    </div>
  );
}
