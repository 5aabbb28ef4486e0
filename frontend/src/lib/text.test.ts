import { uid, visibleText } from "./text";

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
