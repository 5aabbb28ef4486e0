import { fixedItems, hitItem } from "./items";
import { rankItems } from "./rank";

const noop = () => {};
const fixed = fixedItems({ setView: noop, openNote: noop, toast: noop, close: noop });
const hits = [
  { rel: "Inbox/Groceries.md", title: "Groceries", snippet: "notes on milk" },
  { rel: "Daily/2026-03-20.md", title: "2026-03-20" },
].map((h) => hitItem(h, noop));
const titles = (query: string) => rankItems(query, fixed, hits).map((i) => i.title);

test("an empty query lists the views, the actions and the first eight tools, then the hits", () => {
  const items = rankItems("  ", fixed, hits);
  expect(items.map((i) => i.group)).toEqual([
    ...Array(15).fill("Go to"),
    ...Array(7).fill("Do"),
    ...Array(8).fill("Documents"),
    "Notes",
    "Notes",
  ]);
  expect(items.slice(0, 3).map((i) => i.id)).toEqual(["v-home", "v-notes", "v-studio"]);
  expect(items[29].id).toBe("t-transcript");
});

test.each([
  // title start 3, title contains 2, text 1; equal scores keep list order; hits follow
  ["no", ["Notes", "New note", "Today's note", "Dictate now", "Record a meeting", "Compress a PDF", "Delete pages", "Groceries", "2026-03-20"]],
  ["NEW   note", ["New note", "Groceries", "2026-03-20"]],
  ["notes zebra", ["Groceries", "2026-03-20"]],
  ["live cap", ["Live captions", "Groceries", "2026-03-20"]],
])("query %j", (query, expected) => expect(titles(query)).toEqual(expected));

test("the group name is searched: \"do\" reaches every action", () => {
  const doItems = rankItems("do", fixed, []).filter((i) => i.group === "Do");
  expect(doItems).toHaveLength(7);
});

test("a query with words keeps at most twelve fixed items", () => {
  const items = rankItems("a", fixed, []);
  expect(items).toHaveLength(12);
  expect(fixed.filter((i) => `${i.title} ${i.detail ?? ""} ${i.group}`.toLowerCase().includes("a")).length).toBeGreaterThan(12);
});
