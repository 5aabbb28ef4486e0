import { countOf, countWords, formatBytes, formatDuration, formatMegabytes, formatTimestamp, formatWhen } from "./format";

describe("size formatters", () => {
  test.each([
    [0, "1 KB"],
    [999_499, "999 KB"],
    [999_600, "1000 KB"],
    [999_999, "1000 KB"],
    [1_000_000, "1.0 MB"],
    [1_500_000, "1.5 MB"],
    [9_999_999, "10.0 MB"],
    [12_400_000, "12 MB"],
    [2_500_000_000, "2.50 GB"],
  ])("formatBytes(%d) = %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  test.each([
    [350, "350 MB"],
    [999, "999 MB"],
    [1000, "1.0 GB"],
    [1536, "1.5 GB"],
  ])("formatMegabytes(%d) = %s", (mb, text) => expect(formatMegabytes(mb)).toBe(text));
});

test.each([
  [0, "0:00"],
  [59.9, "0:59"],
  [65, "1:05"],
  [3599.9, "59:59"],
  [3600, "1:00:00"],
  [3725, "1:02:05"],
  [-4, "0:00"],
  [Number.NaN, "0:00"],
])("formatDuration(%d) = %s", (s, text) => expect(formatDuration(s)).toBe(text));

test.each([
  [3725.5, ",", "01:02:05,500"],
  [1.9996, ".", "00:00:02.000"],
  [59.9999, ",", "00:01:00,000"],
  [0.0004, ".", "00:00:00.000"],
  [90_000, ",", "25:00:00,000"],
])("formatTimestamp(%d, %s) = %s", (s, sep, text) => expect(formatTimestamp(s, sep)).toBe(text));

test.each([
  ["", 0],
  ["   \n\t ", 0],
  ["one", 1],
  ["  two  words\n", 2],
  ["a\tb\nc  d", 4],
])("countWords(%j) = %d", (text, n) => expect(countWords(text)).toBe(n));

describe("formatWhen", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-03-20T15:00:00Z"));
  });
  afterEach(() => vi.useRealTimers());

  const at = (iso: string) => Date.parse(iso) / 1000;

  test.each([
    ["2026-03-20T09:41:00Z", "en-GB", "Today · 09:41"],
    ["2026-03-20T00:00:00Z", "en-GB", "Today · 00:00"],
    ["2026-03-19T23:59:00Z", "en-GB", "19 Mar · 23:59"],
    ["2026-03-12T09:41:00Z", "en-GB", "12 Mar · 09:41"],
    ["2026-03-12T09:41:00Z", "en-US", "Mar 12 · 09:41 AM"],
  ])("%s in %s", (iso, locale, text) => expect(formatWhen(at(iso), locale)).toBe(text));
});

test.each([
  [1, "document", undefined, "1 document"],
  [0, "row", undefined, "0 rows"],
  [2, "speaker", undefined, "2 speakers"],
  [1200, "word", undefined, "1,200 words"],
  [3, "match", "matches", "3 matches"],
])("countOf(%d, %s)", (n, singular, plural, text) => expect(countOf(n, singular, plural, "en")).toBe(text));
