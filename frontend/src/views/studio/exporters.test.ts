import type { TranscriptSegment } from "../../lib/contract";
import {
  chapterLines,
  csvField,
  formatHms,
  mergeCues,
  offeredFormats,
  toCsv,
  toMaxqda,
  toNvivo,
  toSrt,
  toVtt,
  type Cue,
  type TimedTurn,
} from "./exporters";

const seg = (text: string, start: number, duration: number): TranscriptSegment => ({ text, start, duration });

/** Segments of the given word counts, each starting `gap` seconds after the previous one ends. */
function spaced(words: number[], gap: number, duration = 1): TranscriptSegment[] {
  let t = 0;
  return words.map((n, i) => {
    const s = seg(Array.from({ length: n }, (_, k) => `w${i}${k}`).join(" "), t, duration);
    t += duration + gap;
    return s;
  });
}

const seconds = (stamp: string) => {
  const [h, m, rest] = stamp.split(":");
  return Number(h) * 3600 + Number(m) * 60 + Number(rest.replace(",", "."));
};

/** A caption file read back as a player would: numbered (SRT) or not (VTT) blocks of a time line and text. */
function parseCaptions(file: string, vtt: boolean): { start: number; end: number; text: string }[] {
  let body = file;
  if (vtt) {
    expect(body.startsWith("WEBVTT\n\n")).toBe(true);
    body = body.slice("WEBVTT\n\n".length);
  }
  expect(body.endsWith("\n")).toBe(true);
  return body
    .slice(0, -1)
    .split("\n\n")
    .map((block, i) => {
      const lines = block.split("\n");
      if (!vtt) expect(lines.shift()).toBe(String(i + 1));
      const m = /^(\S+) --> (\S+)$/.exec(lines[0])!;
      expect(m, lines[0]).not.toBeNull();
      expect(m[1]).toMatch(vtt ? /^\d\d:\d\d:\d\d\.\d{3}$/ : /^\d\d:\d\d:\d\d,\d{3}$/);
      return { start: seconds(m[1]), end: seconds(m[2]), text: lines.slice(1).join("\n") };
    });
}

describe("cue merging", () => {
  test("short segments close together share a cue until it holds seven words", () => {
    const cues = mergeCues(spaced([3, 2, 4, 1], 0.2));
    expect(cues.map((c) => c.text.split(" ").length)).toEqual([9, 1]);
    // from the first start to the third's end
    expect(cues[0].start).toBe(0);
    expect(cues[0].duration).toBeCloseTo(3.4);
  });

  test.each([
    ["a gap of 1.2 s still joins", 1.2, 1],
    ["a gap of 1.3 s starts a new cue", 1.3, 2],
  ])("%s", (_, gap, count) => {
    expect(mergeCues(spaced([1, 1], gap))).toHaveLength(count);
  });

  test("white space is made single and a leading space counts as a piece", () => {
    const cues = mergeCues([seg(" a  b", 0, 1), seg("c\n d ", 1, 1)]);
    expect(cues).toEqual([{ text: "a b c d", start: 0, duration: 2 }]);
    // " a b c d e f" splits into 7 pieces with the empty one in front
    expect(mergeCues([seg(" a b c d e f", 0, 1), seg("g", 1, 1)])).toHaveLength(2);
  });

  test("no segments, no cues", () => expect(mergeCues([])).toEqual([]));
});

describe("captions", () => {
  const segments = [seg(" Hello there. ", 0, 0.2), seg("Far later, a long line of seven words here.", 5, 2.5), seg("Last.", 61.25, 1)];

  test.each([
    ["SRT", false],
    ["WebVTT", true],
  ])("%s reads back as the merged cues, a short cue lasting half a second", (_, vtt) => {
    const file = vtt ? toVtt(segments) : toSrt(segments);
    expect(parseCaptions(file, vtt)).toEqual([
      { start: 0, end: 0.5, text: "Hello there." },
      { start: 5, end: 7.5, text: "Far later, a long line of seven words here." },
      { start: 61.25, end: 62.25, text: "Last." },
    ]);
  });

  test("the SRT layout", () => {
    expect(toSrt([seg("One.", 3723.5, 1)])).toBe("1\n01:02:03,500 --> 01:02:04,500\nOne.\n");
  });
});

describe("research formats and CSV", () => {
  const segments = [seg("Hello, \"friend\".", 0, 1), seg("Next.", 3723.9, 1)];
  const turns: TimedTurn[] = [
    { speaker: 1, label: "Speaker 1", start: 0, end: 2.345, text: "Hi." },
    { speaker: 2, label: "Ada", start: 2.5, end: 4, text: "Hello,\rthere" },
  ];

  test.each([
    [0, "00:00:00"],
    [59.99, "00:00:59"],
    [3723.9, "01:02:03"],
    [-1, "00:00:00"],
    [Number.NaN, "00:00:00"],
  ])("formatHms(%d) = %s", (s, text) => expect(formatHms(s)).toBe(text));

  test("NVivo and MAXQDA: no speaker prefix without turns, the speaker's name with them", () => {
    expect(toNvivo({ text: "", segments })).toBe('[00:00:00] Hello, "friend".\n[01:02:03] Next.\n');
    expect(toMaxqda({ text: "", segments })).toBe('#00:00:00-0# Hello, "friend".\n\n#01:02:03-0# Next.\n');
    expect(toNvivo({ text: "", segments, turns })).toBe("[00:00:00] Speaker 1: Hi.\n[00:00:02] Ada: Hello,\rthere\n");
  });

  test.each([
    ["plain", "plain"],
    ["", ""],
    ["a, b", '"a, b"'],
    ['say "hi"', '"say ""hi"""'],
    ["two\nlines", '"two\nlines"'],
    ["carriage\rreturn", '"carriage\rreturn"'],
  ])("csvField(%j) = %j", (value, field) => expect(csvField(value)).toBe(field));

  /** Rows of a CSV text with quoted fields, as a spreadsheet reads it. */
  function parseCsv(text: string): string[][] {
    const rows: string[][] = [];
    let row: string[] = [];
    let field = "";
    let quoted = false;
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (quoted) {
        if (c === '"' && text[i + 1] === '"') {
          field += '"';
          i++;
        } else if (c === '"') quoted = false;
        else field += c;
      } else if (c === '"') quoted = true;
      else if (c === ",") {
        row.push(field);
        field = "";
      } else if (c === "\n" || c === "\r") {
        row.push(field);
        rows.push(row);
        row = [];
        field = "";
        if (c === "\r" && text[i + 1] === "\n") i++;
      } else field += c;
    }
    return rows;
  }

  test("CSV rows survive commas, quotes and a lone carriage return", () => {
    expect(parseCsv(toCsv({ text: "", segments, turns }))).toEqual([
      ["start", "end", "speaker", "text"],
      ["0.00", "2.35", "Speaker 1", "Hi."],
      ["2.50", "4.00", "Ada", "Hello,\rthere"],
    ]);
    expect(parseCsv(toCsv({ text: "", segments }))).toEqual([
      ["start", "end", "speaker", "text"],
      ["0.00", "1.00", "", 'Hello, "friend".'],
      ["3723.90", "3724.90", "", "Next."],
    ]);
  });

  test("chapter lines carry minutes and seconds only", () => {
    expect(chapterLines({ text: "", segments })).toBe('[00:00] Hello, "friend".\n[02:03] Next.');
  });
});

test("without segments only the untimed formats are offered", () => {
  const keys = (segments: Cue[]) => offeredFormats({ text: "x", segments }).map((f) => f.key);
  expect(keys([])).toEqual(["txt", "md", "docx"]);
  expect(keys([seg("x", 0, 1)])).toEqual(["srt", "vtt", "txt", "md", "docx", "nvivo", "maxqda", "csv"]);
});
