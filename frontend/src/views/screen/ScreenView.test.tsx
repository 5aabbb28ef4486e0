import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { vi } from "vitest";
import type { ViewContext } from "../../app/context";
import { AppShell } from "../../app/AppShell";
import { failure, installFakeShell, type FakeShell } from "../../test/fakeShell";
import { ScreenView } from "./ScreenView";

let shell: FakeShell;

const vision = { id: "model.vision-s", kind: "model", label: "Small vision", capabilities: ["vision", "chat"], installed: true };

/** A promise whose end the test decides. */
function later<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function renderScreen(options: { ocr?: boolean; model?: string } = {}) {
  shell = installFakeShell();
  if (options.model) shell.settings.set("screen_model", options.model);
  const toast = vi.fn();
  const openNote = vi.fn();
  const ctx = {
    caps: { native: { ocr: options.ocr ?? true }, hardware: { tier: "B" } },
    toast,
    openNote,
    packs: [vision],
    progress: {},
  } as unknown as ViewContext;
  render(<ScreenView ctx={ctx} />);
  return { toast, openNote };
}

const asks = () => shell.calls.filter((c) => c.command === "screen_ask").map((c) => c.args);
const picture = () => screen.queryByRole("img", { name: "Captured region" })?.getAttribute("src");
const answer = () => screen.queryByTestId("screen-answer")?.querySelector(".screen-answer-text")?.textContent;

test("with the built-in OCR a captured region is read by itself; Escape is silent, other failures are told", async () => {
  const { toast } = renderScreen();
  shell.commands.screen_ask = () => "Invoice 42\nTotal 9.80";
  shell.commands.screen_capture = () => "/tmp/cap-1.png";
  fireEvent.click(screen.getByRole("button", { name: /Capture region/ }));
  await waitFor(() => expect(answer()).toBe("Invoice 42\nTotal 9.80"));
  expect(picture()).toContain("/tmp/cap-1.png");
  expect(asks()).toEqual([
    { requestId: expect.any(String), model: "apple-ocr", image: "/tmp/cap-1.png", prompt: expect.stringMatching(/^Extract all the text/) },
  ]);

  shell.commands.screen_capture = () => {
    throw failure("capture cancelled", "cancelled");
  };
  fireEvent.click(screen.getByRole("button", { name: /Capture region/ }));
  await act(async () => {});
  expect(toast).not.toHaveBeenCalled();
  expect(answer()).toBe("Invoice 42\nTotal 9.80"); // the view is left as it was

  // what is told is decided by the kind, whatever the words
  for (const text of ["Screen capture needs an X11 session.", "The capture tool was cancelled by the system."]) {
    shell.commands.screen_capture = () => {
      throw new Error(text);
    };
    fireEvent.click(screen.getByRole("button", { name: /Capture region/ }));
    await waitFor(() => expect(toast).toHaveBeenCalledWith(text, true, expect.anything()));
  }
  expect(asks()).toHaveLength(1);
});

test("a vision model waits for a question, streams its answer without the thinking, and the answer becomes a note", async () => {
  const { openNote, toast } = renderScreen({ model: "model.vision-s" });
  const reply = later<string>();
  shell.commands.screen_ask = () => reply.promise;
  shell.commands.notes_create = () => ({ rel: "Inbox/From screen.md" });
  await waitFor(() => expect(screen.getByRole("textbox", { name: "Question" })).not.toHaveProperty("disabled", true));
  act(() => shell.emit("screen-captured", { path: "/tmp/dialog.png" }));
  await act(async () => {});
  expect(asks()).toHaveLength(0);
  const summarize = screen.getByRole("button", { name: "Summarize" });
  fireEvent.click(summarize);
  await waitFor(() => expect(asks()).toHaveLength(1));
  const { requestId, model, prompt } = asks()[0];
  expect([model, prompt]).toEqual(["model.vision-s", "Summarize the content in a short bulleted list."]);
  expect(answer()).toBe("…");
  expect(summarize).toHaveProperty("disabled", true); // one request at a time

  act(() => shell.emit("chat-token", { id: requestId, delta: "<think>hmm</think>- a save " }));
  act(() => shell.emit("chat-token", { id: "someone-else", delta: "noise" }));
  act(() => shell.emit("chat-token", { id: requestId, delta: "dialog" }));
  expect(answer()).toBe("- a save dialog");
  await act(async () => reply.resolve("<think>hmm</think>- a save dialog\n- two buttons"));
  expect(answer()).toBe("- a save dialog\n- two buttons");
  expect(summarize).toHaveProperty("disabled", false);

  fireEvent.click(screen.getByRole("button", { name: /Save note/ }));
  await waitFor(() => expect(openNote).toHaveBeenCalledWith("Inbox/From screen.md"));
  expect(shell.calls.find((c) => c.command === "notes_create")?.args).toEqual({
    folder: "Inbox",
    title: "From screen",
    body: "# From screen\n\n- a save dialog\n- two buttons\n",
  });
  expect(toast).toHaveBeenCalledWith("Saved");
});

test("a new picture during a running question drops that question's answer and reads the new picture", async () => {
  const { toast } = renderScreen();
  const first = later<string>();
  const replies = [first.promise, Promise.resolve("new text")];
  shell.commands.screen_ask = () => replies.shift();
  act(() => shell.emit("screen-captured", { path: "/tmp/old.png" }));
  await waitFor(() => expect(asks()).toHaveLength(1));
  act(() => shell.emit("chat-token", { id: asks()[0].requestId as string, delta: "old te" }));
  expect(answer()).toBe("old te");

  act(() => shell.emit("screen-captured", { path: "/tmp/new.png" }));
  await waitFor(() => expect(answer()).toBe("new text"));
  expect(asks()[1]).toMatchObject({ image: "/tmp/new.png", model: "apple-ocr" });
  await act(async () => first.resolve("old text"));
  expect(answer()).toBe("new text");
  expect(picture()).toContain("/tmp/new.png");

  // a dropped question that fails later says nothing either
  const third = later<string>();
  shell.commands.screen_ask = () => third.promise;
  act(() => shell.emit("screen-captured", { path: "/tmp/third.png" }));
  await waitFor(() => expect(asks()).toHaveLength(3));
  shell.commands.screen_ask = () => "fourth";
  act(() => shell.emit("screen-captured", { path: "/tmp/fourth.png" }));
  await waitFor(() => expect(answer()).toBe("fourth"));
  await act(async () => third.reject("the engine stopped"));
  expect(toast).not.toHaveBeenCalled();
});

test("without text recognition or a vision model the questions are closed and a model is offered", async () => {
  shell = installFakeShell();
  const ctx = {
    caps: { native: { ocr: false }, hardware: { tier: "B" } },
    toast: vi.fn(),
    packs: [{ ...vision, installed: false, url: "https://example.invalid/v.gguf", tier_min: "A", size_mb: 900 }],
    progress: {},
    install: vi.fn(),
  } as unknown as ViewContext;
  render(<ScreenView ctx={ctx} />);
  act(() => shell.emit("screen-captured", { path: "/tmp/cap.png" }));
  await act(async () => {});
  expect(asks()).toHaveLength(0);
  expect(screen.getByRole("button", { name: "Explain this" })).toHaveProperty("disabled", true);
  expect(screen.getByRole("textbox", { name: "Question" })).toHaveProperty("disabled", true);
  expect(screen.getByRole("note").textContent).toContain("Asking about a picture needs a vision model.");
  fireEvent.click(screen.getByRole("button", { name: /^Get/ }));
  expect(ctx.install).toHaveBeenCalledWith("model.vision-s");
});

test("the frame opens the view on a capture made elsewhere with that picture, and a later visit starts empty", async () => {
  shell = installFakeShell();
  shell.settings.set("onboarded", true);
  // text recognition is there, but the stored choice is a vision model: nothing is asked by itself
  shell.settings.set("screen_model", "model.vision-s");
  shell.settings.set("hotkey_screen", "Super+Shift+S");
  shell.commands.hotkeys_failures = () => ({ failures: [] });
  shell.commands.get_caps = () => ({ app_version: "0", hardware: { tier: "B" }, native: { ocr: true }, vault: "/v", hotkey: "" });
  shell.commands.list_packs = () => [vision];
  shell.commands.home_stats = () => ({});
  shell.commands.home_recent = () => [];
  render(<AppShell />);
  await screen.findByTestId("content");
  act(() => shell.emit("screen-captured", { path: "/tmp/from-shortcut.png" }));
  await screen.findByTestId("screen-view");
  // the view's code may arrive after the event: it takes the picture as it mounts
  await waitFor(() => expect(picture()).toContain("/tmp/from-shortcut.png"));
  await waitFor(() => expect(screen.getByTestId("screen-view").textContent).toContain("Super Shift S"));
  await act(async () => {});
  expect(asks()).toEqual([]);

  act(() => shell.emit("screen-captured", { path: "/tmp/second.png" }));
  await waitFor(() => expect(picture()).toContain("/tmp/second.png"));
  const rail = (id: string) => document.querySelector(`.rail-item[data-view="${id}"]`)!;
  fireEvent.click(rail("home"));
  await waitFor(() => expect(screen.queryByTestId("screen-view")).toBeNull());
  fireEvent.click(rail("screen"));
  await screen.findByTestId("screen-view");
  expect(picture()).toBeUndefined();
});

test("a picture that cannot be read says why, shows no broken image and offers no Try again that cannot help", async () => {
  renderScreen();
  shell.commands.screen_ask = () => {
    throw failure("/tmp/never.png does not exist", "not_found");
  };
  act(() => shell.emit("screen-captured", { path: "/tmp/never.png" }));
  const told = await screen.findByTestId("screen-failure");
  expect(told.textContent).toBe("/tmp/never.png does not exist.");
  expect(screen.queryByTestId("retry")).toBeNull();

  // a picture the window cannot load: the drop zone comes back in its place, and a failure of
  // another kind still offers nothing to try again while the picture cannot be shown
  shell.commands.screen_ask = () => {
    throw new Error("cannot read /tmp/private.png: Permission denied");
  };
  act(() => shell.emit("screen-captured", { path: "/tmp/private.png" }));
  await waitFor(() => expect(screen.getByTestId("screen-failure").textContent).toContain("permission was refused"));
  expect(screen.getByTestId("retry")).toBeTruthy();
  fireEvent.error(screen.getByRole("img", { name: "Captured region" }));
  expect(picture()).toBeUndefined();
  expect(screen.getByText(/That picture cannot be opened/)).toBeTruthy();
  expect(screen.queryByTestId("retry")).toBeNull();
  expect(screen.getByRole("button", { name: "Extract text" })).toHaveProperty("disabled", true);

  // the next picture is shown and read as usual
  shell.commands.screen_ask = () => "text";
  act(() => shell.emit("screen-captured", { path: "/tmp/readable.png" }));
  await waitFor(() => expect(answer()).toBe("text"));
  expect(picture()).toContain("/tmp/readable.png");
});
