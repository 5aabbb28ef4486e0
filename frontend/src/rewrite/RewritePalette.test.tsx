import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { RewritePalette } from "./RewritePalette";

const chatPack = (id: string, label: string, installed = true) => ({
  id,
  label,
  kind: "model",
  installed,
  capabilities: ["chat"],
});

interface Held {
  args: Record<string, unknown>;
  resolve: (answer: string) => void;
  reject: (why: string) => void;
}

let shell: FakeShell;
let held: Held[];

function setUp(options: { packs?: unknown[]; settings?: Record<string, unknown> } = {}) {
  shell = installFakeShell("palette");
  held = [];
  shell.commands.list_packs = () => options.packs ?? [chatPack("qwen-small", "Qwen small")];
  shell.commands.get_caps = () => ({ native: { foundationModels: false } });
  shell.commands.chat = (args) =>
    new Promise((resolve, reject) => held.push({ args, resolve, reject: (why) => reject(why) }));
  shell.commands.selection_replace = () => true;
  shell.commands.snippets_expand = (args) => `expanded ${args.text}`;
  for (const [k, v] of Object.entries(options.settings ?? {})) shell.settings.set(k, v);
  render(<RewritePalette />);
}

const selection = (text: string) => act(() => shell.emit("palette-text", { text }));
const token = (id: unknown, delta: string) => act(() => shell.emit("chat-token", { id, delta }));
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const result = () => screen.getByTestId("rewrite-result");
const replaceCalls = () => shell.calls.filter((c) => c.command === "selection_replace").map((c) => c.args.text);

async function ready() {
  await waitFor(() => expect(button("Shorter").disabled).toBe(false));
}

test("a failed rewrite, and what arrived of it, is shown apart and can be neither pasted nor copied; a later answer can", async () => {
  setUp({ settings: { rewrite_diff: false } });
  await ready();
  selection("Please find attached the report.");
  fireEvent.click(button("Shorter"));
  await waitFor(() => expect(held).toHaveLength(1));
  const [system, user] = held[0].args.messages as { role: string; content: string }[];
  expect(system).toEqual({
    role: "system",
    content: "Rewrite the text to be about half as long, keeping every important point. Output only the rewritten text, no preamble.",
  });
  expect(user).toEqual({ role: "user", content: "Please find attached the report." });
  expect(held[0].args.temperature).toBe(0.3);
  expect(held[0].args.model).toBe("qwen-small");

  token(held[0].args.requestId, "Report is");
  await act(async () => held[0].reject("the language model server stopped answering"));
  expect(screen.getByRole("alert").textContent).toContain("he language model server stopped answering");
  expect(screen.getByTestId("rewrite-cut").textContent).toBe("Report isCut short: this answer is not finished.");
  expect(result().textContent).not.toContain("Error:");
  expect(button("Replace selection").disabled).toBe(true);
  expect(button("Copy").disabled).toBe(true);
  fireEvent.click(button("Replace selection"));
  expect(replaceCalls()).toEqual([]);

  fireEvent.click(button("Fix grammar"));
  await waitFor(() => expect(held).toHaveLength(2));
  expect(screen.queryByRole("alert")).toBeNull();
  await act(async () => held[1].resolve("<think>hm</think>Report attached."));
  expect(result().textContent).toBe("Report attached.");
  fireEvent.click(button("Replace selection"));
  expect(replaceCalls()).toEqual(["Report attached."]);
});

test("a new selection voids the running request: its tokens and its answer never reach the result", async () => {
  setUp({ settings: { rewrite_diff: false } });
  await ready();
  selection("old text");
  fireEvent.click(button("Friendlier"));
  await waitFor(() => expect(held).toHaveLength(1));
  const oldId = held[0].args.requestId;
  token(oldId, "Warm old");
  expect(result().textContent).toBe("Warm old");
  expect(button("Shorter").disabled).toBe(true);

  selection("new text");
  expect(screen.getByRole("textbox", { name: "Text" })).toHaveProperty("value", "new text");
  token(oldId, " words");
  expect(result().textContent).toBe("The rewrite appears here.");
  // the new text can be rewritten at once
  expect(button("Shorter").disabled).toBe(false);
  await act(async () => held[0].resolve("Warm old words"));
  expect(result().textContent).toBe("The rewrite appears here.");
  expect(button("Replace selection").disabled).toBe(true);

  fireEvent.click(button("Shorter"));
  await waitFor(() => expect(held).toHaveLength(2));
  expect(held[1].args.messages).toContainEqual({ role: "user", content: "new text" });
  expect(held[1].args.requestId).not.toBe(oldId);
  token(held[1].args.requestId, "New");
  expect(result().textContent).toBe("New");
  await act(async () => held[1].resolve("New."));
  fireEvent.click(button("Replace selection"));
  expect(replaceCalls()).toEqual(["New."]);
});

test("a removed model falls back to the first installed one without rewriting the setting", async () => {
  setUp({
    packs: [chatPack("gone-later", "Gone", false), chatPack("first", "First"), chatPack("second", "Second"), { ...chatPack("stt", "Speech"), capabilities: ["stt"] }],
    settings: { rewrite_model: "gone-later", rewrite_diff: false },
  });
  await ready();
  const menu = screen.getByRole("combobox", { name: "Model" }) as HTMLSelectElement;
  expect([...menu.options].map((o) => o.textContent)).toEqual(["First", "Second"]);
  expect(menu.value).toBe("first");
  selection("some text");
  fireEvent.click(button("Expand"));
  await waitFor(() => expect(held).toHaveLength(1));
  expect(held[0].args.model).toBe("first");
  expect(shell.settings.get("rewrite_model")).toBe("gone-later");
  fireEvent.change(menu, { target: { value: "second" } });
  await waitFor(() => expect(shell.settings.get("rewrite_model")).toBe("second"));
});

test("the page outlives its showings: a model installed while it was hidden is offered with the next selection", async () => {
  setUp({ packs: [] });
  const menu = () => screen.getByRole("combobox", { name: "Model" }) as HTMLSelectElement;
  await waitFor(() => expect(shell.calls.some((c) => c.command === "list_packs")).toBe(true));
  expect(menu().disabled).toBe(true);
  shell.commands.list_packs = () => [chatPack("fresh", "Fresh")];
  selection("text from the next showing");
  await waitFor(() => expect(menu().value).toBe("fresh"));
  expect(button("Shorter").disabled).toBe(false);
});

test("without a model or a text nothing is asked; the diff, snippets and code mode follow their settings", async () => {
  setUp({
    packs: [],
    settings: {
      snippets: [
        { trigger: "sig", text: "Kind regards, Ada" },
        { trigger: "  ", text: "no trigger" },
        { trigger: "blank", text: " " },
      ],
      dictation_code_mode: true,
    },
  });
  await screen.findByRole("button", { name: /sig/ });
  expect(screen.getByRole("combobox", { name: "Model" }).textContent).toBe("no model downloaded");
  expect(button("Shorter").disabled).toBe(true);
  selection("hello there");
  fireEvent.change(screen.getByRole("textbox", { name: "Instruction" }), { target: { value: "Make it rhyme" } });
  fireEvent.click(button("Go"));
  expect(held).toHaveLength(0);
  expect(screen.getAllByRole("button").filter((b) => b.classList.contains("rewrite-snippet"))).toHaveLength(1);

  fireEvent.click(screen.getByRole("button", { name: /sig/ }));
  await waitFor(() => expect(replaceCalls()).toEqual(["expanded Kind regards, Ada"]));

  shell.commands.code_mode_apply = (args) => `${args.text}();`;
  fireEvent.click(screen.getByRole("button", { name: /Code/ }));
  // the answer is complete, so the comparison is drawn
  await waitFor(() => expect(screen.getByTestId("rewrite-diff")).toBeTruthy());
  expect(result().querySelector("ins")?.textContent).toBe("there();");
  expect(result().querySelector("del")?.textContent).toBe("there");
});

test("a snippet the other application did not take says why, apart from the rewrite's own error", async () => {
  setUp({ settings: { snippets: [{ trigger: "sig", text: "Kind regards, Ada" }] } });
  shell.commands.selection_replace = () => {
    throw new Error("no window to paste into");
  };
  fireEvent.click(await screen.findByRole("button", { name: /sig/ }));
  expect((await screen.findByTestId("rewrite-notice")).textContent).toBe("No window to paste into.");
  expect(screen.queryByTestId("rewrite-error")).toBeNull();
  // the next try that works takes the sentence away
  shell.commands.selection_replace = () => true;
  fireEvent.click(screen.getByRole("button", { name: /sig/ }));
  await waitFor(() => expect(screen.queryByTestId("rewrite-notice")).toBeNull());
});
