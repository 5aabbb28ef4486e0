import { minutesFor, sentRate, sentVoice, speedHint, systemVoiceList } from "./voice";

test("speed, voice and length hints follow the engine", () => {
  const cases: [engine: string, slider: number, rate: number, hint: string][] = [
    ["apple", 0.4, 0.4, "slower"],
    ["apple", 0.5, 0.5, "normal"],
    ["apple", 0.75, 0.75, "about 2.5×"],
    ["apple", 2.0, 1, "about 4.0×"], // a rate left by another engine is capped for the system voices
    ["model.kokoro-en", 0.5, 1.05, "1.05×"],
    ["py-tts", 3.5, 3.75, "3.75×"],
  ];
  for (const [engine, slider, rate, hint] of cases) {
    expect(sentRate(engine, slider)).toBeCloseTo(rate);
    expect(speedHint(engine, Math.min(slider, engine === "apple" ? 1 : slider))).toBe(hint);
  }
  expect(sentVoice("py-clone", "af_bella", "")).toBeUndefined();
  expect(sentVoice("py-clone", "", "/r.wav")).toBe("ref:/r.wav");
  expect(sentVoice("py-tts", "", "/r.wav")).toBeUndefined();
  expect([minutesFor(0), minutesFor(160), minutesFor(400)]).toEqual([1, 1, 3]);
  const v = (name: string, language: string, quality = 1) => ({ id: name, name, language, quality, gender: 1 });
  expect(systemVoiceList([v("Zed", "en"), v("Old", "de", 0), v("Anna", "en"), v("Bea", "de")]).map((x) => x.name)).toEqual([
    "Bea", "Anna", "Zed",
  ]);
});
