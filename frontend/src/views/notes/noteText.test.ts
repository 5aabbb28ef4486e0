import { describe, expect, test } from "vitest";
import {
  addTag,
  dropFirstHeading,
  finishRendered,
  headingTitle,
  formatMemoTime,
  readAloudText,
  retitleBody,
  splitMemos,
  toggleTask,
  withMemo,
  withTranscript,
  withoutTranscript,
} from "./noteText";

describe("splitMemos", () => {
  test.each([
    ["a memo with a two-line transcript", "Intro\n![Voice memo · 0:59](Attachments/a%20b.wav)\n\n> one\n> two\nAfter", [
      { kind: "md", text: "Intro\n" },
      { kind: "memo", label: "Voice memo · 0:59", rel: "Attachments/a b.wav", transcript: "one\ntwo" },
      { kind: "md", text: "After" },
    ]],
    ["a trailing tab", "![m](x.m4a)\t", [{ kind: "memo", label: "m", rel: "x.m4a" }]],
    ["upper-case WAV", "![m](x.WAV)", [{ kind: "md", text: "![m](x.WAV)" }]],
    ["text after the parenthesis", "![m](x.wav) hi", [{ kind: "md", text: "![m](x.wav) hi" }]],
    ["a malformed escape stays as written", "![m](a%zz.mp3)", [{ kind: "memo", label: "m", rel: "a%zz.mp3" }]],
    ["the empty text", "", [{ kind: "md", text: "" }]],
  ])("%s", (_name, text, expected) => {
    expect(splitMemos(text)).toMatchObject(expected);
  });

  test("raw is the matched text, so the tools can edit it", () => {
    const body = "![m](x.wav)\n> said\nrest";
    const memo = splitMemos(body)[0];
    expect(memo.kind === "memo" && memo.raw).toBe("![m](x.wav)\n> said\n");
    expect(withoutTranscript(body, memo.kind === "memo" ? memo.raw : "")).toBe("![m](x.wav)\nrest");
  });
});

test("formatMemoTime and the memo tools", () => {
  expect([59.6, 61.2, 0, 600].map(formatMemoTime)).toEqual(["0:59", "1:01", "0:00", "10:00"]);
  expect(withMemo("  ", 61.2, "Attachments/n.wav")).toBe("![Voice memo · 1:01](Attachments/n.wav)\n");
  expect(withMemo("Text \n", 3, "A/n.wav")).toBe("Text\n\n![Voice memo · 0:03](A/n.wav)\n");
  expect(withTranscript("x\n![m](A/a%20b.wav)\ny", "a b.wav", " hi\nthere ")).toBe("x\n![m](A/a%20b.wav)\n\n> hi\n> there\ny");
  expect(withTranscript("x  ", "none.wav", "hi")).toBe("x\n\n> hi\n");
});

describe("toggleTask", () => {
  test.each([
    ["dash and star items", "- [ ] a\n* [x] b", 1, "- [ ] a\n* [ ] b"],
    ["plus and numbered items count too", "- [ ] a\n\n+ [ ] b\n\n1. [ ] c", 2, "- [ ] a\n\n+ [ ] b\n\n1. [x] c"],
    ["markers in code are not boxes", "```\n- [ ] code\n```\n\n- [ ] real", 0, "```\n- [ ] code\n```\n\n- [x] real"],
    ["nested items", "- [ ] a\n  - [X] b", 1, "- [ ] a\n  - [ ] b"],
    ["after a dropped heading and a memo", "# T\n\n- [ ] a\n![m](x.wav)\n- [ ] b", 1, "# T\n\n- [ ] a\n![m](x.wav)\n- [x] b"],
    ["a box that does not exist", "- [ ] a", 3, "- [ ] a"],
  ])("%s", (_name, body, n, expected) => {
    expect(toggleTask(body, n)).toBe(expected);
  });
});

test.each([
  ["  \n# Title\n\n\nBody", "Body"],
  ["## Sub\nBody", "## Sub\nBody"],
  ["# Only", "# Only"],
  ["#NoSpace\nx", "#NoSpace\nx"],
])("dropFirstHeading(%j)", (body, expected) => {
  expect(dropFirstHeading(body)).toBe(expected);
});

test("tags, titles and read-aloud text", () => {
  expect(addTag(["a"], "#urgent")).toEqual(["a", "urgent"]);
  expect(addTag(["a", "urgent"], "urgent")).toEqual(["a", "urgent"]);
  expect(addTag(["a"], "  ")).toBeNull();
  expect(retitleBody("intro\n# Plan\n# Other", "Roadmap")).toBe("intro\n# Roadmap\n# Other");
  expect(retitleBody("no heading\n## Sub", "X")).toBeNull();
  expect(readAloudText("# Head\n**bold** _u_ `c`\n> q")).toBe("Head\nbold u c\n q");
});

describe("finishRendered", () => {
  const render = (html: string, folder = "Trips") => {
    const root = document.createElement("div");
    root.innerHTML = html;
    finishRendered(root, "/home/u/Vault", folder, (p) => `file-test://${p}`, "file-test");
    return root;
  };
  test("relative sources point into the note's folder", () => {
    const root = render('<img src="pics/a%20b.png"><img src="https://x.org/i.png"><img src="%zz"><img src="file-test:///k.png">');
    expect(Array.from(root.querySelectorAll("img")).map((i) => i.getAttribute("src"))).toEqual([
      "file-test:///home/u/Vault/Trips/pics/a b.png",
      "https://x.org/i.png",
      "%zz",
      "file-test:///k.png",
    ]);
    expect(render('<img src="a.png">', "").querySelector("img")?.getAttribute("src")).toBe("file-test:///home/u/Vault/a.png");
  });
  test("bracketed numbers become citation marks outside code", () => {
    const root = render("<p>See [3] and [12].</p><code>[4]</code>");
    expect(Array.from(root.querySelectorAll(".cite")).map((s) => s.textContent)).toEqual(["3", "12"]);
    expect(root.querySelector("code")?.textContent).toBe("[4]");
  });
});

test.each([
  ["# Plan\n\nbody", "Plan"],
  ["intro\n# Later heading  \n", "Later heading"],
  ["## Sub only", null],
  ["#  ", null],
])("the heading of %j names the note %j", (body, title) => {
  expect(headingTitle(body)).toBe(title);
});
