import { captionsPath, homeShort, recordingNote, recordingTitle } from "./recordScreen";

test.each([
  ["/v/Recordings/2026-12-15 09.41.00 Screen recording.mp4", "/v/Recordings/2026-12-15 09.41.00 Screen recording.srt"],
  ["/v/talk.MP4", "/v/talk.srt"],
  ["/v/talk.mov", "/v/talk.srt"],
  ["/v/talk.webm", "/v/talk.srt"],
  ["/v/a.b/talk", "/v/a.b/talk.srt"],
  ["/v/.hidden", "/v/.hidden.srt"],
  ["/v/odd.srt", "/v/odd.srt.srt"],
])("captions for %s go to %s, never onto the video", (video, srt) => {
  expect(captionsPath(video)).toBe(srt);
  expect(captionsPath(video)).not.toBe(video);
});

test("the recording note lists the files, timed chapters and the transcript", () => {
  const video = "/home/ada/Harlum Vault/Recordings/demo.mp4";
  expect(recordingTitle(video)).toBe("demo");
  expect(recordingTitle(null)).toBe("Screen recording");
  const body = recordingNote("demo", video, captionsPath(video), [
    { start: 0, title: "Intro" },
    { start: 65, title: "The bug" },
    { start: null, title: "Wrap-up" },
  ], "Hello there.");
  expect(body).toBe(
    [
      "# demo",
      "",
      `Recording: ${video}`,
      "Captions: /home/ada/Harlum Vault/Recordings/demo.srt",
      "",
      "## Chapters",
      "",
      "- **0:00** Intro",
      "- **1:05** The bug",
      "- Wrap-up",
      "",
      "## Transcript",
      "",
      "Hello there.",
      "",
    ].join("\n"),
  );
  expect(recordingNote("demo", video, null, [], "")).toBe(`# demo\n\nRecording: ${video}\n\n## Transcript\n\n\n`);
});

test.each([
  ["/home/ada/Harlum Vault/Recordings/a.mp4", "~/Harlum Vault/Recordings/a.mp4"],
  ["/root/Harlum Vault/a.mp4", "~/Harlum Vault/a.mp4"],
  ["/home/adam", "~"],
  ["/homework/a.mp4", "/homework/a.mp4"],
  ["/media/usb/a.mp4", "/media/usb/a.mp4"],
])("%s is shown as %s", (path, shown) => expect(homeShort(path)).toBe(shown));
