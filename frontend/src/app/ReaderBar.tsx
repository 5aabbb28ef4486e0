import { countOf, formatCount } from "../lib/format";
import { Icon } from "../lib/icons";
import type { Reader, ReaderState } from "../lib/reader";

const MAX_CELLS = 80;

export function readerStatus(s: ReaderState): string {
  if (s.error) return s.error;
  if (s.done && s.playing < 0) return "Finished";
  if (s.paused) return "Paused";
  if (s.buffering) return s.ready === 0 ? "Making the voice…" : "Buffering the next part…";
  return "Playing";
}

function cellClass(s: ReaderState, i: number): string {
  if (i === s.playing) return "cell playing";
  if (s.playing >= 0 && i < s.playing) return "cell played";
  return i < s.ready ? "cell ready" : "cell";
}

/** A job that failed before any part was made: there is nothing to play, only the failure to read. */
export const nothingToPlay = (s: ReaderState) => !!s.error && s.ready === 0 && !s.buffering;

/** The read-aloud transport under the content. */
export function ReaderBar({ reader }: { reader: Reader }) {
  const s = reader.state;
  if (!s) return null;
  if (nothingToPlay(s)) {
    return (
      <div className="reader-bar failed" role="alert">
        <div className="reader-info">
          <div className="reader-status">{s.error}</div>
        </div>
        <button className="reader-stop" onClick={reader.stop}>
          Close
        </button>
      </div>
    );
  }
  const showPlay = s.paused || s.playing === -1;
  const cells = Math.min(MAX_CELLS, Math.max(1, s.total));
  return (
    <div className="reader-bar">
      <button
        className="reader-toggle"
        title={showPlay ? "Play" : "Pause"}
        aria-label={showPlay ? "Play" : "Pause"}
        onClick={reader.toggle}
      >
        <Icon name={showPlay ? "play" : "pause"} size={16} />
      </button>
      <div className="reader-info">
        <div className="reader-status">
          {readerStatus(s)}
          <span className="reader-count">
            {" "}
            {formatCount(s.ready)} of {s.total ? countOf(s.total, "part") : "… parts"} ready{s.title ? ` · ${s.title}` : ""}
          </span>
        </div>
        <div className="reader-strip">
          {Array.from({ length: cells }, (_, i) => (
            <span key={i} className={cellClass(s, i)} />
          ))}
        </div>
      </div>
      <button className="reader-stop" onClick={reader.stop}>
        Stop
      </button>
    </div>
  );
}
