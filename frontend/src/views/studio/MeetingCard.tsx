import { Icon } from "../../lib/icons";
import { useSetting } from "../../lib/settings";

export interface MeetingState {
  recording: boolean;
  /** the WAV being recorded, or the last one */
  path?: string;
  /** when the recording started, in ms since 1970 */
  started?: number;
}

/** The meeting recorder: start, flag moments, stop; "Just record the sound"; the call chip. */
export function MeetingCard({
  meeting,
  flags,
  callApp,
  onStart,
  onStop,
  onFlag,
}: {
  meeting: MeetingState;
  flags: number;
  callApp: string | null;
  onStart: () => void;
  onStop: () => void;
  onFlag: () => void;
}) {
  const [audioOnly, setAudioOnly] = useSetting("meeting_audio_only");
  const recording = meeting.recording;
  return (
    <>
      <section className="card studio-meeting" data-testid="meeting-card" data-recording={recording}>
        <div className={recording ? "studio-meeting-icon live" : "studio-meeting-icon"} aria-hidden="true">
          <Icon name="video" size={34} />
        </div>
        <div className="studio-meeting-text">
          <h2>{recording ? "Recording what this computer is playing" : "Record a meeting"}</h2>
          <p className="field-hint">
            Captures this computer&apos;s sound from any call or video, then transcribes it with speaker labels into a
            Meetings note. No bot joins the call.
          </p>
          <div className="studio-row">
            {recording ? (
              <>
                <button type="button" className="quiet" title="Mark this moment; the note lists what was said here" onClick={onFlag}>
                  <Icon name="pin" size={16} /> Flag moment{flags > 0 ? ` · ${flags}` : ""}
                </button>
                <button type="button" className="primary studio-stop" onClick={onStop}>
                  <Icon name="stop" size={16} /> {audioOnly ? "Stop & save audio" : "Stop & transcribe"}
                </button>
              </>
            ) : (
              <button type="button" className="primary" onClick={onStart}>
                <Icon name="play" size={16} /> Start
              </button>
            )}
          </div>
        </div>
      </section>
      <label className="studio-check">
        <input
          type="checkbox"
          checked={!!audioOnly}
          disabled={recording}
          onChange={(e) => setAudioOnly(e.target.checked)}
        />
        {" Just record the sound "}
        <span className="field-hint">an M4A in Recordings, no transcript</span>
      </label>
      {callApp && !recording && (
        <div className="studio-call" data-testid="call-chip">
          <span className="chip chip-lime">{callApp} is running</span>
          <button type="button" className="quiet" onClick={onStart}>
            <Icon name="video" size={16} /> Record it
          </button>
        </div>
      )}
    </>
  );
}
