import { act, renderHook, waitFor } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import type { ChatMessage } from "../../lib/contract";
import { SYSTEM_MESSAGE, useChat } from "./useChat";
import { useTranslate } from "./useTranslate";

let shell: FakeShell;
let toasts: [string, boolean | undefined][];
const toast = (text: string, error?: boolean) => void toasts.push([text, error]);

/** A `chat` command that answers only when the test lets it, with the request it got. */
function heldChat() {
  const waiting: { args: Record<string, unknown>; answer: (text: string) => void; fail: (why: string) => void }[] = [];
  shell.commands.chat = (args) =>
    new Promise((resolve, reject) => waiting.push({ args, answer: resolve, fail: reject }));
  return waiting;
}

beforeEach(() => {
  shell = installFakeShell();
  toasts = [];
  shell.commands.chats_list = () => [];
  shell.commands.chats_save = () => ({});
});

const saves = () =>
  shell.calls.filter((c) => c.command === "chats_save").map((c) => c.args as { id: string; model: string; messages: ChatMessage[] });

describe("useChat", () => {
  test("a chat answer arriving after a switch lands in the conversation it was sent from", async () => {
    const held = heldChat();
    shell.commands.chats_read = ({ id }) => ({
      id, title: "Older", model: "m", created: 1, updated: 2,
      messages: [{ role: "user", content: "old question" }, { role: "assistant", content: "old answer" }],
    });
    const { result, rerender } = renderHook(({ model }) => useChat(model, toast), { initialProps: { model: "model.a" } });
    const first = result.current.chatId;

    let sent!: Promise<boolean>;
    act(() => void (sent = result.current.send("  first question  ")));
    await waitFor(() => expect(held).toHaveLength(1));
    expect(held[0].args.messages).toEqual([
      { role: "system", content: SYSTEM_MESSAGE },
      { role: "user", content: "first question" },
    ]);
    shell.emit("chat-token", { id: held[0].args.requestId, delta: "Stre" });
    await waitFor(() => expect(result.current.streamed).toBe("Stre"));

    // the user opens another conversation and picks another model while the answer is on its way
    await act(() => result.current.open("older"));
    rerender({ model: "model.b" });
    expect(result.current.streamed).toBeNull();
    await act(async () => {
      held[0].answer("<think>hm</think>The answer.");
      await sent;
    });

    expect(result.current.chatId).toBe("older");
    expect(result.current.thread.map((m) => m.content)).toEqual(["old question", "old answer"]);
    expect(saves()).toEqual([
      {
        id: first,
        model: "model.a",
        messages: [
          { role: "user", content: "first question" },
          { role: "assistant", content: "The answer." },
        ],
      },
    ]);

    // "New chat" in the middle of a request: the answer is saved under the old id, the new thread stays empty
    act(() => void (sent = result.current.send("second")));
    await waitFor(() => expect(held).toHaveLength(2));
    act(() => result.current.newChat());
    await act(async () => {
      held[1].answer("Two.");
      await sent;
    });
    expect(result.current.thread).toEqual([]);
    expect(saves()[1].id).toBe("older");
    expect(saves()[1].messages.map((m) => m.content)).toEqual(["old question", "old answer", "second", "Two."]);
  });

  test("empty or overlapping sends do nothing; a failure keeps the question unsaved and says why", async () => {
    shell.commands.chats_save = () => {
      throw new Error("the vault is read-only");
    };
    const held = heldChat();
    const { result } = renderHook(() => useChat("model.a", toast));
    await act(async () => expect(await result.current.send("   ")).toBe(false));
    let sent!: Promise<boolean>;
    act(() => void (sent = result.current.send("hello")));
    await act(async () => expect(await result.current.send("again")).toBe(false));
    expect(held).toHaveLength(1);
    await act(async () => {
      held[0].fail("the language engine could not start");
      await sent;
    });
    // the question stays; the reason stands in place of its answer, not in a passing toast
    expect(toasts).toEqual([]);
    expect(result.current.failure).toMatchObject({ question: "hello", reason: "The language engine could not start." });
    expect(result.current.thread).toEqual([{ role: "user", content: "hello" }]);
    expect(result.current.running).toBeNull();
    expect(saves()).toEqual([]);
    // Try again asks the same question in its place
    act(() => void (sent = result.current.retry()));
    await waitFor(() => expect(held).toHaveLength(2));
    expect(result.current.failure).toBeNull();
    await act(async () => {
      held[1].answer("Hi.");
      await sent;
    });
    expect(result.current.thread).toEqual([
      { role: "user", content: "hello" },
      { role: "assistant", content: "Hi." },
    ]);
    // an answer whose save fails stays on screen and the failure is told
    act(() => void (sent = result.current.send("once more")));
    await waitFor(() => expect(held).toHaveLength(3));
    await act(async () => {
      held[2].answer("Here.");
      await sent;
    });
    expect(result.current.thread.at(-1)).toEqual({ role: "assistant", content: "Here." });
    expect(toasts.at(-1)).toEqual(["The vault is read-only.", true]);

    // while the save is still on its way the answer shows once: as a message, no longer streaming
    let stored!: () => void;
    shell.commands.chats_save = () => new Promise<void>((resolve) => (stored = resolve));
    act(() => void (sent = result.current.send("and again")));
    await waitFor(() => expect(held).toHaveLength(4));
    shell.emit("chat-token", { id: held[3].args.requestId, delta: "Th" });
    await waitFor(() => expect(result.current.streamed).toBe("Th"));
    await act(async () => held[3].answer("There."));
    await waitFor(() => expect(stored).toBeDefined());
    expect(result.current.streamed).toBeNull();
    expect(result.current.thread.at(-1)).toEqual({ role: "assistant", content: "There." });
    await act(async () => {
      stored();
      await sent;
    });
  });

  test("an answer the engine stops giving is kept and saved as cut, never as finished; Try again asks in its place", async () => {
    const held = heldChat();
    const { result } = renderHook(() => useChat("model.a", toast));
    let sent!: Promise<boolean>;
    act(() => void (sent = result.current.send("tell me a story")));
    await waitFor(() => expect(held).toHaveLength(1));
    // the tokens and the failure come in one go, before any redraw
    await act(async () => {
      shell.emit("chat-token", { id: held[0].args.requestId, delta: "Once upon" });
      shell.emit("chat-token", { id: held[0].args.requestId, delta: " a time" });
      held[0].fail("The language engine stopped answering.");
      await sent;
    });
    const cut = [
      { role: "user", content: "tell me a story" },
      { role: "assistant", content: "Once upon a time", cut: true },
    ];
    expect(result.current.thread).toEqual(cut);
    expect(result.current.failure).toMatchObject({ reason: "The language engine stopped answering.", cut: true });
    expect(saves().map((s) => s.messages)).toEqual([cut]);

    // the next request sends no marker, and a finished answer takes the cut one's place
    act(() => void (sent = result.current.retry()));
    await waitFor(() => expect(held).toHaveLength(2));
    expect(held[1].args.messages).toEqual([
      { role: "system", content: SYSTEM_MESSAGE },
      { role: "user", content: "tell me a story" },
    ]);
    await act(async () => {
      held[1].answer("The end.");
      await sent;
    });
    expect(saves().at(-1)!.messages).toEqual([
      { role: "user", content: "tell me a story" },
      { role: "assistant", content: "The end." },
    ]);
  });

  test("rename ignores an empty name; deleting the open conversation starts a new one, another leaves it; failures say why", async () => {
    shell.commands.chats_rename = () => {
      throw new Error("no conversation a");
    };
    shell.commands.chats_delete = ({ id }) => {
      if (id === "gone") throw new Error("the conversation could not be deleted");
      return null;
    };
    shell.commands.chats_read = ({ id }) => ({ id, title: "t", model: "m", created: 1, updated: 1, messages: [{ role: "user", content: "q" }] });
    const { result } = renderHook(() => useChat("model.a", toast));
    await act(() => result.current.rename("a", "   "));
    expect(shell.calls.some((c) => c.command === "chats_rename")).toBe(false);
    await act(() => result.current.open("a"));
    await act(() => result.current.rename("a", "Trip"));
    await act(() => result.current.remove("gone"));
    expect(toasts).toEqual([["No conversation a.", true], ["The conversation could not be deleted.", true]]);
    await act(() => result.current.remove("b"));
    expect(result.current.chatId).toBe("a");
    expect(result.current.thread).toHaveLength(1);
    await act(() => result.current.remove("a"));
    expect(result.current.chatId).not.toBe("a");
    expect(result.current.thread).toEqual([]);
  });
});

describe("useTranslate", () => {
  test("a second press while a request runs sends nothing; an answer after the view is gone is dropped", async () => {
    const waiting: ((text: string) => void)[] = [];
    shell.commands.translate = () => new Promise<string>((resolve) => waiting.push(resolve));
    const request = { model: "model.a", text: "Hola", target: "English", source: "", tone: "" };
    const { result, unmount } = renderHook(() => useTranslate());
    let first!: Promise<void>;
    act(() => {
      first = result.current.translate(request);
      void result.current.translate(request);
    });
    expect(shell.calls.filter((c) => c.command === "translate").map((c) => c.args)).toEqual([
      { requestId: result.current.running, model: "model.a", text: "Hola", target: "English" },
    ]);
    await act(async () => {
      waiting[0]("Hello");
      await first;
    });
    expect(result.current.translation).toBe("Hello");

    act(() => void (first = result.current.translate({ ...request, source: "Spanish", tone: "formal" })));
    expect(shell.calls.at(-1)!.args).toMatchObject({ source: "Spanish", tone: "formal" });
    unmount();
    waiting[1]("late");
    await first;
    expect(toasts).toEqual([]);
  });

  test("a translation the engine stops giving keeps what arrived as cut, apart from the result", async () => {
    let fail!: (why: string) => void;
    shell.commands.translate = () => new Promise<string>((_, reject) => (fail = reject));
    const { result } = renderHook(() => useTranslate());
    let sent!: Promise<void>;
    act(() => void (sent = result.current.translate({ model: "model.a", text: "Hola", target: "English", source: "", tone: "" })));
    const id = result.current.running!;
    await act(async () => {
      shell.emit("chat-token", { id, delta: "Hel" });
      fail("The language engine stopped answering.");
      await sent;
    });
    expect(result.current).toMatchObject({ cut: "Hel", translation: "", failure: "The language engine stopped answering." });
  });
});
