// The rules of Studio's "Record screen" tab that do not depend on the page: where the captions of
// a video go, what its note says, how its location is shown.
import type { Chapter } from "../../lib/contract";
import { formatDuration } from "../../lib/format";

const fileName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/**
 * The SubRip file beside a video: the video's extension, whatever it is, becomes ".srt"; a name
 * without one gets ".srt" added. Never the video's own path, so captions cannot overwrite it.
 */
export function captionsPath(video: string): string {
  const name = fileName(video);
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? video.slice(0, video.length - name.length + dot) : video;
  const srt = `${stem}.srt`;
  return srt === video ? `${video}.srt` : srt;
}

/** The note's title: the video's file name without ".mp4", or "Screen recording". */
export function recordingTitle(video: string | null): string {
  const name = video ? fileName(video).replace(/\.mp4$/i, "") : "";
  return name || "Screen recording";
}

/** The body of the note in "Recordings" for a screen recording and its transcript. */
export function recordingNote(
  title: string,
  video: string,
  captions: string | null,
  chapters: readonly Chapter[],
  transcript: string,
): string {
  const lines = [`# ${title}`, "", `Recording: ${video}`];
  if (captions) lines.push(`Captions: ${captions}`);
  lines.push("");
  if (chapters.length > 0) {
    lines.push("## Chapters", "");
    for (const c of chapters) lines.push(c.start === null ? `- ${c.title}` : `- **${formatDuration(c.start)}** ${c.title}`);
    lines.push("");
  }
  lines.push("## Transcript", "", transcript);
  return `${lines.join("\n")}\n`;
}

/** A path under the user's home folder written from "~". */
export function homeShort(path: string): string {
  const m = /^(\/home\/[^/]+|\/root)(?=\/|$)/.exec(path);
  return m ? `~${path.slice(m[0].length)}` : path;
}
