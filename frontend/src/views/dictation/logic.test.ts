import { chosenEngine, mergePreset, noteTitle, shownEngine } from "./logic";
import { vocabularyPresets } from "./presets";

const preset = (id: string) => vocabularyPresets.find((p) => p.id === id)!;

test("the nine presets keep their terms whole and unrepeated", () => {
  expect(vocabularyPresets.map((p) => [p.id, p.terms.length])).toEqual([
    ["medical", 36], ["veterinary", 35], ["dental", 28], ["therapy", 28], ["legal", 31],
    ["finance", 30], ["software", 39], ["hr", 27], ["journalism", 24],
  ]);
  for (const p of vocabularyPresets) expect(new Set(p.terms.map((t) => t.toLowerCase())).size).toBe(p.terms.length);
});

test.each([
  ["an empty vocabulary takes the preset as it stands", "", "journalism", preset("journalism").terms.join(", "), 24],
  ["all present: nothing added, one trailing comma removed", preset("journalism").terms.join(", ") + ",  ", "journalism", preset("journalism").terms.join(", "), 0],
  ["case is ignored: hba1c blocks HbA1c", "Ada Lovelace, hba1c,", "medical", null, 35],
])("%s", (_, vocabulary, id, expected, added) => {
  const merged = mergePreset(vocabulary, preset(id));
  expect(merged.added).toBe(added);
  if (expected !== null) expect(merged.vocabulary).toBe(expected);
  else {
    expect(merged.vocabulary.startsWith("Ada Lovelace, hba1c, hypertension, ")).toBe(true);
    expect(merged.vocabulary).not.toContain("HbA1c");
  }
});

test.each([
  ["Call Ada about the invoice. Then lunch.", "Call Ada about the invoice"],
  [". starts with a full stop", "Dictation"],
  ["   ", "Dictation"],
  ["Is it done? Yes", "Is it done"],
  ["a".repeat(100) + ".", "a".repeat(60)],
  ["😀".repeat(70), "😀".repeat(60)],
])("note title of %j", (text, title) => {
  expect(noteTitle(text)).toBe(title);
});

test("the engine picker names a GPU model apart and shows it as its option", () => {
  const options = ["apple", "sherpa-whisper", "py-stt:org/first", "py-stt:org/second"];
  expect(shownEngine("py-stt", "org/second", options)).toBe("py-stt:org/second");
  expect(shownEngine("py-stt", "org/removed", options)).toBe("py-stt:org/first");
  expect(shownEngine("py-stt", "", ["apple"])).toBe("py-stt");
  expect(shownEngine("sherpa-whisper", "org/second", options)).toBe("sherpa-whisper");
  expect(chosenEngine("py-stt:org/second")).toEqual({ engine: "py-stt", mlxModel: "org/second" });
  expect(chosenEngine("apple")).toEqual({ engine: "apple" });
});
