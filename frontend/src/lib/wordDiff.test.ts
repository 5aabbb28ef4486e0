import { wordDiff, type DiffPart } from "./wordDiff";

const rebuild = (parts: DiffPart[], keep: "del" | "ins") =>
  parts.filter((p) => p.t === "same" || p.t === keep).map((p) => p.w).join("");

test("a replaced word shows its deletion before its insertion", () => {
  expect(wordDiff("a b", "a c")).toEqual([
    { t: "same", w: "a" },
    { t: "same", w: " " },
    { t: "del", w: "b" },
    { t: "ins", w: "c" },
  ]);
});

test.each([
  ["", ""],
  ["", "all new text"],
  ["all old text", ""],
  ["The quick brown fox", "The quick brown fox"],
  ["The quick brown fox jumps", "A quick red fox  jumps high"],
  ["  leading and trailing  ", "leading\nand trailing"],
  ["one two three four five", "five four three two one"],
  ["Ünïcode wörds, punctuation!", "Ünïcode words; punctuation!"],
])("both texts are rebuilt from %j → %j", (before, after) => {
  const parts = wordDiff(before, after);
  expect(rebuild(parts, "del")).toBe(before);
  expect(rebuild(parts, "ins")).toBe(after);
  expect(parts.every((p) => p.w.length > 0)).toBe(true);
});

test("keeps the longest common run unchanged", () => {
  const parts = wordDiff("we will meet on monday at noon", "we meet on tuesday at noon");
  const same = parts.filter((p) => p.t === "same").map((p) => p.w).join("");
  expect(same).toBe("we meet on  at noon");
});

test("texts too large for the table come back whole", () => {
  // 1001 words and 1000 spaces: 2001 tokens each, 2001² > 4,000,000 cells
  const before = Array.from({ length: 1001 }, (_, i) => `w${i}`).join(" ");
  const after = Array.from({ length: 1001 }, (_, i) => `v${i}`).join(" ");
  expect(wordDiff(before, after)).toEqual([
    { t: "del", w: before },
    { t: "ins", w: after },
  ]);
});

test("the largest table that fits keeps a word-level answer", () => {
  const before = Array.from({ length: 1000 }, (_, i) => `w${i}`).join(" "); // 1999 tokens
  const after = `${before} end`;
  const parts = wordDiff(before, after);
  expect(parts.filter((p) => p.t !== "same")).toEqual([
    { t: "ins", w: " " },
    { t: "ins", w: "end" },
  ]);
});
