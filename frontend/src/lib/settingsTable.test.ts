// The page's settings table against the program's own. settingsTable.ts is written from the core's
// table by this test: after changing the core's, build and run
// `npx vitest run -u src/lib/settingsTable.test.ts`.
import { describeCore, type DescribedSetting } from "../test/core";
import { settingsTable } from "./settingsTable";

const fileHeader = `// Written from the core's settings table (\`harlum-call --describe\`) by settingsTable.test.ts:
// change the core's table, build, and run \`npx vitest run -u src/lib/settingsTable.test.ts\`.
// Per key: its type, its default (null when each reader picks its own), the values a text may
// take where the core lists them, and what a list holds.
`;

function renderSettingsTable(settings: readonly DescribedSetting[]): string {
  const entry = (s: DescribedSetting) =>
    `  { ${Object.entries(s)
      .map(([k, v]) => `${k}: ${Array.isArray(v) ? `[${v.map((x) => JSON.stringify(x)).join(", ")}]` : JSON.stringify(v)}`)
      .join(", ")} },\n`;
  return `${fileHeader}export const settingsTable = [\n${settings.map(entry).join("")}] as const;\n`;
}

/** Every way the page's table and the core's disagree, one line each. */
function drift(core: readonly DescribedSetting[], page: readonly DescribedSetting[]): string[] {
  const out: string[] = [];
  const pageByName = new Map(page.map((s) => [s.name, s]));
  const show = (s: DescribedSetting) => JSON.stringify({ ...s, name: undefined });
  for (const s of core) {
    const mine = pageByName.get(s.name);
    if (!mine) out.push(`the core has the setting ${s.name}, which settingsTable.ts lacks`);
    else if (show(mine) !== show(s)) out.push(`${s.name} is ${show(s)} in the core, ${show(mine)} in settingsTable.ts`);
  }
  const coreNames = new Set(core.map((s) => s.name));
  for (const s of page) if (!coreNames.has(s.name)) out.push(`settingsTable.ts has the setting ${s.name}, which the core does not`);
  return out;
}

const page = settingsTable as readonly DescribedSetting[];

test("the page's settings, their types and defaults are the core's", async () => {
  const core = describeCore().settings;
  expect.soft(drift(core, page), "run `npx vitest run -u src/lib/settingsTable.test.ts` after building").toEqual([]);
  await expect(renderSettingsTable(core)).toMatchFileSnapshot("./settingsTable.ts");
});

test("each kind of drift is reported", () => {
  const core = describeCore().settings;
  const change = (name: string, f: (s: DescribedSetting) => DescribedSetting) => core.map((s) => (s.name === name ? f(s) : s));
  const cases: [string, DescribedSetting[], string][] = [
    [
      "a new core setting",
      [...core, { name: "future_key", type: "boolean", default: true }],
      "the core has the setting future_key, which settingsTable.ts lacks",
    ],
    [
      "a default changed in the core",
      change("transcribe_engine", (s) => ({ ...s, default: "py-stt" })),
      `transcribe_engine is {"type":"text","default":"py-stt"} in the core, {"type":"text","default":"apple"} in settingsTable.ts`,
    ],
    [
      "a value the core no longer allows",
      change("theme", (s) => ({ ...s, allowed: ["light", "dark"] })),
      `theme is {"type":"text","default":"light","allowed":["light","dark"]} in the core, {"type":"text","default":"light","allowed":["system","light","dark"]} in settingsTable.ts`,
    ],
    ["a setting the core dropped", core.filter((s) => s.name !== "tts_rate"), "settingsTable.ts has the setting tts_rate, which the core does not"],
  ];
  for (const [what, described, expected] of cases) expect(drift(described, page), what).toEqual([expected]);
});
