import { expect, test } from "vitest";
import { addFinal, addTranslation, clampSize, meterPercent, paneFor } from "./logic";

test("caption lines: kept newest, translations fill every matching untranslated line", () => {
  let lines = addFinal([], "hello", 4);
  lines = addFinal(lines, "hello", 4);
  lines = addTranslation(lines, "hello", "hallo");
  expect(lines).toEqual([
    { text: "hello", tr: "hallo" },
    { text: "hello", tr: "hallo" },
  ]);
  const before = lines;
  expect(addTranslation(lines, "gone", "weg")).toBe(before);
  for (let i = 0; i < 5; i++) lines = addFinal(lines, `s${i}`, 4);
  expect(lines.map((l) => l.text)).toEqual(["s1", "s2", "s3", "s4"]);
});

test("meter, size bounds and the settings pane for an error", () => {
  expect(meterPercent(0.5)).toBe(100);
  expect(meterPercent(0.1)).toBe(24);
  expect([clampSize(14), clampSize(50), clampSize(28)]).toEqual([16, 48, 28]);
  expect([paneFor("microphone"), paneFor("sound_server"), paneFor(undefined)]).toEqual(["microphone", null, "speech"]);
});
