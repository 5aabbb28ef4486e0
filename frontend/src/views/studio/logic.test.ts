import type { Pack, TranscriptSegment } from "../../lib/contract";
import {
  chosenModel,
  exportPath,
  marksOf,
  momentContext,
  sentEngine,
  studioTranscript,
  tabFrom,
  transcriptNote,
  translatedSrtPath,
  translationModel,
} from "./logic";

const seg = (text: string, start: number, duration = 1): TranscriptSegment => ({ text, start, duration });

describe("the text around a flagged moment", () => {
  // s0 at 0-1, s1 at 2-3, …, s9 at 18-19
  const segments = Array.from({ length: 10 }, (_, i) => seg(` s${i} `, i * 2));

  test.each([
    ["inside a segment: two before, three after", 8.5, "s2 s3 s4 s5 s6 s7"],
    ["up to 0.4 s after a segment still counts as it", 9.4, "s2 s3 s4 s5 s6 s7"],
    ["in a gap: the segment before it", 9.6, "s2 s3 s4 s5 s6 s7"],
    ["at the start", 0, "s0 s1 s2 s3"],
    ["before the first segment", -5, "s0 s1 s2 s3"],
    ["after the last segment", 500, "s7 s8 s9"],
  ])("%s", (_, at, text) => expect(momentContext(segments, at)).toBe(text));

  test("no segments give nothing; long passages are cut to 240 characters", () => {
    expect(momentContext([], 3)).toBe("");
    const long = [seg("a  b\n".repeat(100), 0, 10)];
    const text = momentContext(long, 1);
    expect(text).toHaveLength(240);
    expect(text).not.toMatch(/\s\s/);
  });

  test("a flag 65 s in is at 1:05", () => {
    expect(marksOf([65], segments)).toEqual([{ at: "1:05", text: "s7 s8 s9" }]);
  });
});

describe("file names", () => {
  test.each([
    ["/home/u/talk.wav", ".srt", "/home/u/talk.srt"],
    ["/home/u.v/talk", " nvivo.txt", "/home/u.v/talk nvivo.txt"],
    ["/home/u/.hidden", ".csv", "/home/u/.hidden.csv"],
    ["/home/u/a.b.mp4", ".md", "/home/u/a.b.md"],
    [undefined, ".vtt", "transcript.vtt"],
  ])("an export of %s as %s goes to %s", (source, suffix, path) => expect(exportPath(source, suffix)).toBe(path));

  test.each([
    ["/m/talk.wav", "Spanish", "/m/talk.sp.srt"],
    ["/m/talk.wav", "Chinese (Simplified)", "/m/talk.ch.srt"],
    [undefined, "German", "captions.ge.srt"],
  ])("translated captions of %s into %s: %s", (source, language, path) =>
    expect(translatedSrtPath(source, language)).toBe(path),
  );
});

describe("notes", () => {
  test("a transcript note lists the flagged moments before the text", () => {
    expect(transcriptNote("/m/Stand-up.wav", "We shipped.", [{ at: "1:05", text: "the release" }])).toEqual({
      title: "Transcript · Stand-up.wav",
      body: "# Transcript · Stand-up.wav\n\n## Flagged moments\n\n- **1:05** the release\n\nWe shipped.\n",
    });
    expect(transcriptNote(undefined, "Hi.", [])).toEqual({ title: "Transcript", body: "# Transcript\n\nHi.\n" });
  });
});

describe("engines and models", () => {
  test("a GPU choice sends py-stt and names its model", () => {
    expect(sentEngine("py-stt:org/parakeet")).toEqual({ engine: "py-stt", mlxModel: "org/parakeet" });
    expect(sentEngine("model.whisper")).toEqual({ engine: "model.whisper" });
  });

  const pack = (id: string, capabilities: string[], installed = true) =>
    ({ id, kind: "model", label: id, capabilities, installed }) as Pack;
  const packs = [pack("model.big", ["chat"], false), pack("model.small", ["chat"]), pack("model.tr", ["chat", "translate"])];

  test.each([
    ["the summary model first", "model.s", "model.c", "model.s"],
    ["then the clean-up model", "", "model.c", "model.c"],
    ["then the first installed", "", "", "model.small"],
  ])("%s", (_, summary, cleanup, model) => {
    const options = packs.map((p) => ({ value: p.id, label: p.label, installed: p.installed, pack: p }));
    expect(chosenModel(summary, cleanup, options)).toBe(model);
  });

  test("captions are translated by a model that can translate, else by the usual one", () => {
    expect(translationModel(packs, false, "model.small")).toBe("model.tr");
    expect(translationModel(packs.slice(0, 2), false, "model.small")).toBe("model.small");
    expect(translationModel([], false, null)).toBeNull();
  });

  test("a handed-over tab is one of the four, else Transcribe", () => {
    expect(["meeting", "record", "tools", "transcribe", "photo", null].map(tabFrom)).toEqual([
      "meeting",
      "record",
      "tools",
      "transcribe",
      "transcribe",
      "transcribe",
    ]);
  });
});

test("a transcript with speakers is kept with every time a number; a plain one names the engine sent", () => {
  const labelled = studioTranscript(
    {
      text: "**Ada** (00:00.0): Hi.",
      segments: [{ text: "Ada: Hi.", start: null, duration: 1.5 }],
      turns: [{ speaker: 1, label: "Ada", start: 0.5, end: null, text: "Hi." }],
      speakers: 1,
      engine: "apple",
      onDevice: true,
      source: "/m/two.wav",
    },
    "apple",
  );
  expect(labelled.segments).toEqual([{ text: "Ada: Hi.", start: 0, duration: 1.5 }]);
  expect(labelled.turns).toEqual([{ speaker: 1, label: "Ada", start: 0.5, end: 0.5, text: "Hi." }]);
  expect(labelled.speakers).toBe(1);
  const plain = studioTranscript({ text: "hi", segments: [] }, "model.whisper");
  expect(plain).toEqual({ text: "hi", segments: [], engine: "model.whisper", onDevice: false, source: undefined });
});
