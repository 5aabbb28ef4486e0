import catalogue from "../../../config/packs.json";
import type { Pack } from "../lib/contract";
import { chatOptions, installWithEngine, recommendedPack, sttOptions, voiceOptions } from "./packRules";

/** The shipped catalogue as the core lists it on a fresh machine. */
const shipped = (): Pack[] =>
  (catalogue.packs as unknown as Partial<Pack>[]).map(
    (p) =>
      ({
        url: "",
        files: [],
        repo: "",
        engine: null,
        experimental: false,
        group: "",
        langs: [],
        installed: false,
        downloading: false,
        fits_tier: true,
        ...p,
      }) as Pack,
  );

const pack = (over: Partial<Pack>): Pack =>
  ({
    id: "p",
    kind: "model",
    label: "P",
    description: "",
    capabilities: [],
    tier_min: "A",
    size_mb: 10,
    url: "https://example.invalid/p.tar",
    files: [],
    repo: "",
    engine: null,
    experimental: false,
    group: "",
    langs: [],
    license: "MIT",
    installed: false,
    downloading: false,
    fits_tier: true,
    ...over,
  }) as Pack;

test.each([
  ["chat", "A", "model.qwen35-0.8b"],
  ["chat", "B", "model.qwen35-2b"],
  ["chat", "C", "model.qwen35-4b"],
  ["dictation", "A", "model.dolphin-base"],
  ["dictation", "B", "model.parakeet-v2"],
  ["dictation", "C", "model.parakeet-v2"],
  ["translate", "C", "model.translategemma-4b"],
  // packs known only by a file list count; an unknown tier counts as the smallest
  ["embed", "", "model.embed-arctic-xs"],
])("on the shipped catalogue %s on tier %s is %s", (capability, tier, id) => {
  expect(recommendedPack(shipped(), capability, tier)?.id).toBe(id);
});

test("packs that are GPU-only, experimental or have no source are never recommended", () => {
  const packs = [
    pack({ id: "gpu", kind: "mlx", capabilities: ["clone"], url: "", repo: "org/gpu" }),
    pack({ id: "try", capabilities: ["clone"], experimental: true }),
    pack({ id: "nowhere", capabilities: ["clone"], url: "" }),
  ];
  expect(recommendedPack(packs, "clone", "C")).toBeUndefined();
  // equal tier and size keep the list's order
  const twins = [pack({ id: "one", capabilities: ["tts"] }), pack({ id: "two", capabilities: ["tts"] })];
  expect(recommendedPack(twins, "tts", "B")?.id).toBe("one");
});

test("installWithEngine starts the missing engine beside the model, and nothing else", () => {
  const model = pack({ id: "m", engine: "e" });
  const cases: [Partial<Pack>, string[]][] = [
    [{ installed: false, downloading: false }, ["e", "m"]],
    [{ installed: false, downloading: true }, ["m"]],
    [{ installed: true, downloading: false }, ["m"]],
  ];
  for (const [engine, expected] of cases) {
    const calls: string[] = [];
    installWithEngine(model, [pack({ id: "e", kind: "engine", ...engine }), model], (id) => calls.push(id));
    expect(calls).toEqual(expected);
  }
  const calls: string[] = [];
  installWithEngine(undefined, [model], (id) => calls.push(id));
  installWithEngine(pack({ id: "lone", engine: "gone" }), [], (id) => calls.push(id));
  expect(calls).toEqual(["lone"]);
});

test("option lists put the desktop's engine first and name GPU packs by their runtime", () => {
  const packs = [
    pack({ id: "model.stt", capabilities: ["transcribe"], installed: true }),
    pack({ id: "mlx.stt", kind: "mlx", capabilities: ["transcribe"], repo: "org/name", label: "Big" }),
    pack({ id: "model.voice", capabilities: ["tts"] }),
    pack({ id: "mlx.say", kind: "mlx", capabilities: ["tts"], label: "Say" }),
    pack({ id: "mlx.clone", kind: "mlx", capabilities: ["tts", "clone"], label: "Clone" }),
    pack({ id: "model.chat", capabilities: ["chat"] }),
    pack({ id: "engine.x", kind: "engine", capabilities: ["chat", "tts", "transcribe"] }),
  ];
  const brief = (o: { value: string; label: string; installed: boolean }) => [o.value, o.label, o.installed];
  expect(sttOptions(packs, true).map(brief)).toEqual([
    ["apple", "Built-in recognition (PocketSphinx, US English)", true],
    ["model.stt", "P", true],
    ["py-stt:org/name", "Big (GPU)", false],
  ]);
  expect(voiceOptions(packs, false).map(brief)).toEqual([
    ["apple", "System voices (espeak-ng)", false],
    ["model.voice", "P", false],
    ["py-tts", "Say (GPU)", false],
    ["py-clone", "Clone (GPU)", false],
  ]);
  expect(chatOptions(packs, false).map((o) => o.value)).toEqual(["model.chat"]);
  expect(chatOptions(packs, true).map((o) => o.value)).toEqual(["apple", "model.chat"]);
});
