import { errorText, uid, visibleText } from "./text";

test.each([
  ["plain answer", { text: "plain answer", thinking: false }],
  ["<think>weighing options</think>\n\nThe answer.", { text: "The answer.", thinking: false }],
  ["Sure. <think>still going", { text: "Sure.", thinking: true }],
  ["Before <think>x</think> after", { text: "Before  after", thinking: false }],
  ["<think></think>", { text: "", thinking: false }],
])("visibleText(%j)", (input, expected) => expect(visibleText(input)).toEqual(expected));

test("request ids are short lower-case base-36 without a point", () => {
  const ids = Array.from({ length: 500 }, uid);
  for (const id of ids) expect(id).toMatch(/^[0-9a-z]{1,8}$/);
  expect(new Set(ids).size).toBeGreaterThan(490);
});

describe("errorText", () => {
  test.each([
    ["a sentence from the core", "could not read /a/b.pdf: No such file or directory", "Could not read /a/b.pdf: it does not exist."],
    ["an Error thrown by the page", new Error("the model server did not answer: Connection refused"), "The model server did not answer: nothing answered."],
    ["a thrown text already a sentence", "Nothing is recording.", "Nothing is recording."],
    ["the runtime's own prefix", "Error: could not save: No space left on device", "Could not save: the disk is full."],
    ["memory", "the command failed: std::bad_alloc", "The command failed: there was not enough memory."],
    ["something that is not text", 42, "42."],
  ])("%s", (_what, thrown, shown) => {
    expect(errorText(thrown)).toBe(shown);
  });
});
