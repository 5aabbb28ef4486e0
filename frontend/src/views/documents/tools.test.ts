import { beforeEach, expect, test } from "vitest";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import { documentTools, takesFiles, toolById } from "./tools";
import {
  acceptedPaths,
  fileMeta,
  isReady,
  markdownPath,
  markdownTitle,
  pathsToAdd,
  rowSaving,
  totalSaving,
  type FileInfo,
} from "./workspace";

const tool = (id: string) => toolById(id)!;
let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
  let n = 0;
  shell.commands.pdf_operation = (a) => ({ files: [`/out/${a.op}-${++n}.pdf`], note: `${a.op} done` });
  shell.commands.convert_files = (a) => ({ files: ["/out/x"], target: a.target, note: "converted" });
});

test.each([
  [["/d/a.pdf", "/d/b.PNG"], ["any-md", "statement", "receipts", "table"]],
  [["/d/clip.mov"], ["media", "transcript"]],
  [["/d/report.docx"], ["office-pdf", "any-md"]],
  [["/d/p.png"], ["images-pdf", "image-format", "shrink", "any-md", "statement", "receipts", "table"]],
  [["/d/talk.key"], []],
  [["/d/no-extension"], []],
  [[], []],
])("the tools that take %j", (paths, ids) => {
  expect(documentTools.filter((t) => takesFiles(t, paths)).map((t) => t.id)).toEqual(ids);
});

test("every tool has its defaults for exactly its options, and every id is unique", () => {
  expect(new Set(documentTools.map((t) => t.id)).size).toBe(21);
  for (const t of documentTools) expect(Object.keys(t.defaults).sort()).toEqual(t.options.map((o) => o.key).sort());
});

const sent = () => shell.calls.map((c) => c.args);

test.each([
  ["split", { mode: "range", ranges: "   " }, { op: "split", inputs: ["/d/a.pdf"], arg: "each" }],
  ["split", { mode: "each", ranges: "1-3" }, { op: "split", inputs: ["/d/a.pdf"], arg: "each" }],
  ["split", { mode: "range", ranges: " 1-3, 7 " }, { op: "split", inputs: ["/d/a.pdf"], arg: "1-3, 7" }],
  ["pages", { remove: "2, 5 - 7" }, { op: "pages", inputs: ["/d/a.pdf"], arg: "remove:2,5-7" }],
  ["rotate", { deg: "270" }, { op: "pages", inputs: ["/d/a.pdf"], arg: "rotate:270" }],
  ["sign", { sig: "/d/sig.png" }, { op: "sign", inputs: ["/d/a.pdf"], arg: "/d/sig.png|bottom-right|0.28|-1" }],
  ["protect", { pw: "s3cret", pw2: "s3cret" }, { op: "protect", inputs: ["/d/a.pdf"], arg: "s3cret" }],
  ["unlock", { pw: "old" }, { op: "unlock", inputs: ["/d/a.pdf"], arg: "old" }],
  ["merge", {}, { op: "merge", inputs: ["/d/a.pdf"] }],
  ["ocr", {}, { op: "ocr", inputs: ["/d/a.pdf"] }],
  ["ocr", { lang: "de" }, { op: "ocr", inputs: ["/d/a.pdf"], arg: "de" }],
])("%s with %j sends %j", async (id, typed, args) => {
  const t = tool(id);
  const result = await t.run(["/d/a.pdf"], { ...t.defaults, ...typed });
  expect(sent()).toEqual([args]);
  expect(result.note).toBe(`${args.op} done`);
});

test("conversions send the tool's fixed target or its chosen one", async () => {
  await tool("images-pdf").run(["/d/b.png", "/d/a.png"], {});
  await tool("any-md").run(["/d/a.pdf"], {});
  await tool("media").run(["/d/a.mov"], { target: "720" });
  expect(sent()).toEqual([
    { inputs: ["/d/b.png", "/d/a.png"], target: "pdf" },
    { inputs: ["/d/a.pdf"], target: "md" },
    { inputs: ["/d/a.mov"], target: "720" },
  ]);
});

test("compress and ocr run once per input, in order, and count the outputs", async () => {
  const paths = ["/d/1.pdf", "/d/2.pdf", "/d/3.pdf"];
  const compressed = await tool("compress").run(paths, { level: "smaller" });
  expect(sent()).toEqual(paths.map((p) => ({ op: "compress", inputs: [p], arg: "smaller" })));
  expect(compressed).toEqual({ files: ["/out/compress-1.pdf", "/out/compress-2.pdf", "/out/compress-3.pdf"], note: "3 files compressed" });
  const searchable = await tool("ocr").run(paths.slice(0, 2), { lang: "" });
  expect(searchable.note).toBe("2 scans made searchable");
});

test("the next compress waits for the one before", async () => {
  const order: string[] = [];
  shell.commands.pdf_operation = async (a) => {
    const input = (a.inputs as string[])[0];
    order.push(`start ${input}`);
    await new Promise((r) => setTimeout(r, input.endsWith("1.pdf") ? 20 : 0));
    order.push(`end ${input}`);
    return { files: [input], note: "" };
  };
  await tool("compress").run(["/d/1.pdf", "/d/2.pdf"], { level: "balanced" });
  expect(order).toEqual(["start /d/1.pdf", "end /d/1.pdf", "start /d/2.pdf", "end /d/2.pdf"]);
});

test("two different passwords fail before any command; a failing command's text comes through unchanged", async () => {
  await expect(tool("protect").run(["/d/a.pdf"], { pw: "one", pw2: "two" })).rejects.toThrow("The two passwords differ.");
  expect(shell.calls).toEqual([]);
  shell.commands.pdf_operation = () => {
    throw new Error("type the password the PDF has now");
  };
  await expect(tool("unlock").run(["/d/a.pdf"], { pw: "x" })).rejects.toThrow(/^type the password the PDF has now$/);
});

test("an extraction returns its CSV as the one file, with the whole result", async () => {
  const answer = { file: "/d/a.csv", rows: 2, header: ["Date", "Amount"], preview: [["1", "2"]], note: "2 rows" };
  shell.commands.extract_data = () => answer;
  const result = await tool("statement").run(["/d/a.pdf", "/d/b.png"], {});
  expect(sent()).toEqual([{ inputs: ["/d/a.pdf", "/d/b.png"], mode: "statement" }]);
  expect(result).toEqual({ files: ["/d/a.csv"], note: "2 rows", extraction: answer });
});

test.each<[FileInfo, string]>([
  [{ path: "/a", name: "a" }, ""],
  [{ path: "/a.pdf", name: "a.pdf", bytes: 2_500_000, kind: "pdf", pages: 1, width: 595, height: 842, hasText: false }, "2.5 MB · 1 page · scan"],
  [{ path: "/a.pdf", name: "a.pdf", bytes: 48_000, kind: "pdf", pages: 12, locked: true, hasText: true }, "48 KB · 12 pages · locked"],
  [{ path: "/a.png", name: "a.png", bytes: 900_000, kind: "image", width: 1600, height: 1200 }, "900 KB · 1600 × 1200"],
  [{ path: "/a.mov", name: "a.mov", bytes: 12_000_000, kind: "video", width: 1920, height: 1080, seconds: 3725 }, "12 MB · 1920 × 1080 · 1:02:05"],
])("fileMeta of %j", (file, line) => {
  expect(fileMeta(file)).toBe(line);
});

test("savings: 2,000,000 bytes down to 500,000 is 75 % smaller, overall and on the row", () => {
  const input = [{ path: "/a.pdf", name: "a.pdf", bytes: 2_000_000 }];
  const output = { path: "/a small.pdf", name: "a small.pdf", bytes: 500_000 };
  expect(totalSaving(tool("compress"), input, [output])).toBe(75);
  expect(rowSaving(tool("compress"), 0, input, output)).toBe(75);
  // a job that does not shrink files tells no saving, nor does a row that grew
  expect(totalSaving(tool("merge"), input, [output])).toBe(0);
  expect(rowSaving(tool("shrink"), 0, input, { ...output, bytes: 2_100_000 })).toBeNull();
  // several inputs: each row against the input at its place
  const two = [input[0], { path: "/b.jpg", name: "b.jpg", bytes: 1_000_000 }];
  expect(rowSaving(tool("shrink"), 1, two, { path: "/b small.jpg", name: "b small.jpg", bytes: 333_000 })).toBe(67);
  // no sizes known: no saving rather than a division by zero
  expect(totalSaving(tool("shrink"), [{ path: "/a", name: "a" }], [output])).toBe(0);
});

test.each<[number, number, number, number | null]>([
  [140_429, 138_658, 1, 1], // 1.26 %: the nearest whole percent, as the core's note says it
  [1_000, 994, 1, 1],
  [1_000_000, 999_000, 0, null], // smaller, but by less than half a percent: no "0% smaller"
])("savings: %d bytes down to %d is %d %% overall, %s on the row", (before, after, total, row) => {
  const input = [{ path: "/a.pdf", name: "a.pdf", bytes: before }];
  const output = { path: "/a small.pdf", name: "a small.pdf", bytes: after };
  expect(totalSaving(tool("compress"), input, [output])).toBe(total);
  expect(rowSaving(tool("compress"), 0, input, output)).toBe(row);
});

test("files a tool leaves out are counted with the first four extensions it takes", () => {
  const photos = ["/d/1.jpg", "/d/2.JPG", "/d/3.jpeg", "/d/all.zip"];
  expect(acceptedPaths(tool("shrink"), photos)).toEqual({
    kept: ["/d/1.jpg", "/d/2.JPG", "/d/3.jpeg"],
    skipped: "1 file skipped: not png, jpg, jpeg, heic",
  });
  expect(acceptedPaths(tool("merge"), ["/a.doc", "/b.txt"]).skipped).toBe("2 files skipped: not pdf");
  expect(acceptedPaths(tool("merge"), ["/a.pdf"]).skipped).toBe("");
});

test("a one-file tool keeps the first path; a several-file tool only new ones, once", () => {
  expect(pathsToAdd(tool("split"), ["/b.pdf", "/c.pdf"], ["/a.pdf"])).toEqual(["/b.pdf"]);
  expect(pathsToAdd(tool("merge"), ["/a.pdf", "/b.pdf", "/b.pdf"], ["/a.pdf"])).toEqual(["/b.pdf"]);
});

test.each([
  ["merge", 1, {}, false],
  ["merge", 2, {}, true],
  ["split", 0, { mode: "each", ranges: "" }, false],
  ["pages", 1, { remove: "   " }, false],
  ["pages", 1, { remove: "3" }, true],
  ["sign", 1, { sig: "", corner: "bottom-right", page: "-1", width: "0.28" }, false],
])("%s with %i file(s) and %j is ready: %s", (id, count, values, ready) => {
  expect(isReady(tool(id), count, values)).toBe(ready);
});

test.each([
  ["/x/report.final.pdf", "/x/report.final.md"],
  ["/x/README", "/x/README.md"],
  ["/x.y/README", "/x.y/README.md"],
])("the Markdown of %s is proposed as %s", (source, path) => {
  expect(markdownPath(source)).toBe(path);
});

test.each([
  ["# Quarterly report\n\nText", "Quarterly report"],
  ["Plain first line\nmore", "Plain first line"],
  ["#   \nbody", "Document"],
  ["", "Document"],
])("a note from %j is titled %j", (markdown, title) => {
  expect(markdownTitle(markdown)).toBe(title);
});
