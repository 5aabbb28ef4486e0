import { act, renderHook, waitFor } from "@testing-library/react";
import { failure, inWindow, installFakeShell, type FakeShell } from "../test/fakeShell";
import { errorKind } from "./bridge";
import { api, commandArgs } from "./api";
import { usePacks } from "./packs";
import { useSetting } from "./settings";
import { useStreamer } from "./streams";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});

describe("api", () => {
  test("sends listed keys in order, drops undefined, fills the two defaults", async () => {
    shell.commands.notes_create = () => ({ rel: "Inbox/Untitled.md" });
    shell.commands.api_apply = () => null;
    shell.commands.tts_speak = () => null;
    await api.notesCreate("Inbox", "Untitled");
    await api.apiApply(true, 7331);
    await api.speak("hi", "system", undefined, 1.2);
    expect(shell.calls.map((c) => [c.command, Object.entries(c.args)])).toEqual([
      ["notes_create", [["folder", "Inbox"], ["title", "Untitled"], ["body", ""]]],
      ["api_apply", [["enabled", true], ["port", 7331], ["regenerate", false]]],
      ["tts_speak", [["text", "hi"], ["engine", "system"], ["rate", 1.2]]],
    ]);
    expect(commandArgs("caps", [])).toEqual({});
  });

  test("rejects with the core's text unchanged and its kind", async () => {
    shell.commands.notes_read = () => {
      throw failure("that note no longer exists", "not_found");
    };
    const rejected = await api.notesRead("x.md").catch((e: unknown) => e);
    expect(rejected).toBeInstanceOf(Error);
    expect((rejected as Error).message).toBe("that note no longer exists");
    expect(errorKind(rejected)).toBe("not_found");
    // anything else thrown is of no particular kind
    expect([errorKind("text"), errorKind(new Error("x")), errorKind(null)]).toEqual(["failed", "failed", "failed"]);
  });
});

describe("useSetting", () => {
  test("a stored false replaces the default true", async () => {
    shell.settings.set("sounds", false);
    const { result } = renderHook(() => useSetting("sounds"));
    await waitFor(() => expect(result.current[2]).toBe(true));
    expect(result.current[0]).toBe(false);
  });

  test("an absent key keeps the default and nothing is written until the setter runs", async () => {
    const { result } = renderHook(() => useSetting("sounds"));
    await waitFor(() => expect(result.current[2]).toBe(true));
    expect(result.current[0]).toBe(true);
    expect(shell.storeWrites).toEqual([]);
    expect(shell.settings.has("sounds")).toBe(false);

    act(() => result.current[1](false));
    expect(result.current[0]).toBe(false);
    await waitFor(() => expect(shell.settings.get("sounds")).toBe(false));
  });

  test("an absent key shows the core's default, or the caller's where the core leaves it to the reader", async () => {
    const engine = renderHook(() => useSetting("transcribe_engine"));
    const port = renderHook(() => useSetting("api_port"));
    const chat = renderHook(() => useSetting("chat_model", "model.picked"));
    await waitFor(() => expect(chat.result.current[2]).toBe(true));
    expect([engine.result.current[0], port.result.current[0], chat.result.current[0]]).toEqual(["apple", 7331, "model.picked"]);
  });

  test("a read answering after the setter does not undo the user's choice", async () => {
    shell.settings.set("theme", "dark");
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const get = shell.bridge.store.get;
    shell.bridge.store.get = async (key) => {
      await gate;
      return get(key);
    };
    const { result } = renderHook(() => useSetting("theme"));
    act(() => result.current[1]("system"));
    await act(async () => release());
    await waitFor(() => expect(result.current[2]).toBe(true));
    expect(result.current[0]).toBe("system");
  });

  test("follows its key as the other window and the core change it", async () => {
    shell.settings.set("theme", "light");
    const palette = shell.openWindow("palette");
    const here = renderHook(() => useSetting("theme"));
    const there = inWindow(palette, () => renderHook(() => useSetting("theme")));
    const values = () => [here.result.current[0], there.result.current[0]];
    await waitFor(() => expect(values()).toEqual(["light", "light"]));

    act(() => here.result.current[1]("dark"));
    await waitFor(() => expect(values()).toEqual(["dark", "dark"]));
    inWindow(palette, () => act(() => there.result.current[1]("light")));
    await waitFor(() => expect(values()).toEqual(["light", "light"]));
    act(() => shell.coreWrite("theme", "dark"));
    await waitFor(() => expect(values()).toEqual(["dark", "dark"]));
    // a removed key shows the default again; other keys are not followed
    await act(() => palette.store.delete("theme"));
    act(() => shell.coreWrite("onboarded", true));
    await waitFor(() => expect(values()).toEqual(["light", "light"]));
  });

  test("late notices of its own writes never bring back an older value; both windows end on the store's last write", async () => {
    const palette = shell.openWindow("palette");
    const here = renderHook(() => useSetting("vocabulary"));
    const there = inWindow(palette, () => renderHook(() => useSetting("vocabulary")));
    await waitFor(() => expect(here.result.current[2] && there.result.current[2]).toBe(true));
    const values = () => [here.result.current[0], there.result.current[0]];
    const deliver = shell.holdNotices();
    /** delivers the held notices one by one, with the values both windows show after each */
    const deliverAll = () => {
      const steps: string[][] = [];
      let more = true;
      while (more) {
        act(() => {
          more = deliver();
        });
        if (more) steps.push(values());
      }
      return steps;
    };

    act(() => ["a", "ab", "abc"].forEach((v) => here.result.current[1](v)));
    expect(deliverAll()).toEqual([["abc", "a"], ["abc", "ab"], ["abc", "abc"]]);

    // two windows write at once: the one the store took last wins in both
    act(() => {
      here.result.current[1]("mine");
      inWindow(palette, () => there.result.current[1]("theirs"));
    });
    expect(deliverAll()).toEqual([["mine", "theirs"], ["theirs", "theirs"]]);
    act(() => {
      inWindow(palette, () => there.result.current[1]("theirs again"));
      here.result.current[1]("mine again");
    });
    expect(deliverAll()).toEqual([["mine again", "theirs again"], ["mine again", "mine again"]]);
    expect(shell.settings.get("vocabulary")).toBe("mine again");
  });

  test("store failures are swallowed", async () => {
    shell.bridge.store.get = () => Promise.reject("disk gone");
    shell.bridge.store.set = () => Promise.reject("disk gone");
    const { result } = renderHook(() => useSetting("captions_size"));
    await waitFor(() => expect(result.current[2]).toBe(true));
    act(() => result.current[1](4));
    expect(result.current[0]).toBe(4);
  });
});

describe("usePacks", () => {
  const pack = (id: string, installed: boolean) => ({ id, kind: "model", label: id, installed, downloading: false, fits_tier: true });

  test("install failure, later progress, finish and cancel", async () => {
    let installed = false;
    shell.commands.list_packs = () => [pack("model.a", installed)];
    shell.commands.install_pack = () => {
      throw new Error("the pack is not published yet");
    };
    shell.commands.cancel_install = () => {
      throw new Error("nothing to cancel");
    };
    const { result } = renderHook(() => usePacks());
    await waitFor(() => expect(result.current.packs).toHaveLength(1));
    const lists = () => shell.calls.filter((c) => c.command === "list_packs").length;

    await act(() => result.current.install("model.a"));
    expect(result.current.progress["model.a"]).toEqual({
      id: "model.a", downloaded: 0, total: 0, phase: "error", error: "The pack is not published yet.",
    });
    expect(lists()).toBe(2);

    act(() => shell.emit("pack-progress", { id: "model.a", downloaded: 5, total: 10, phase: "downloading" }));
    expect(result.current.progress["model.a"].phase).toBe("downloading");
    expect(lists()).toBe(2);

    installed = true;
    act(() => shell.emit("pack-progress", { id: "model.a", downloaded: 10, total: 10, phase: "installed" }));
    await waitFor(() => expect(result.current.packs[0].installed).toBe(true));
    expect(result.current.progress["model.a"].phase).toBe("installed");

    await act(() => result.current.cancel("model.a"));
    expect(result.current.progress).toEqual({});
  });

  test("install shows starting before the command answers", async () => {
    shell.commands.list_packs = () => [];
    let answer!: () => void;
    shell.commands.install_pack = () => new Promise<void>((r) => (answer = r));
    const { result } = renderHook(() => usePacks());
    let done!: Promise<void>;
    act(() => {
      done = result.current.install("engine.x");
    });
    expect(result.current.progress["engine.x"].phase).toBe("starting");
    await act(async () => {
      answer();
      await done;
    });
    expect(result.current.progress["engine.x"].phase).toBe("starting");
  });

  test("keeps its identity until what it holds changes", async () => {
    shell.commands.list_packs = () => [pack("model.a", false)];
    const { result, rerender } = renderHook(() => usePacks());
    await waitFor(() => expect(result.current.packs).toHaveLength(1));
    const lists = () => shell.calls.filter((c) => c.command === "list_packs").length;
    const first = result.current;
    rerender();
    expect(result.current).toBe(first);

    const running = { id: "model.a", downloaded: 5, total: 10, phase: "downloading" };
    act(() => shell.emit("pack-progress", running));
    const during = result.current;
    expect(during.progress["model.a"]).toEqual(running);
    for (const member of ["packs", "install", "remove", "cancel", "reload"] as const) expect(during[member]).toBe(first[member]);

    // the same record again changes nothing
    act(() => shell.emit("pack-progress", { ...running }));
    expect(result.current).toBe(during);

    // a failed download reloads the list; an unchanged list is the same list
    act(() => shell.emit("pack-progress", { ...running, phase: "error", error: "disk full" }));
    await waitFor(() => expect(lists()).toBe(2));
    await act(async () => {});
    expect(result.current.packs).toBe(first.packs);
  });

  test("remove passes its failure on and keeps the record", async () => {
    shell.commands.list_packs = () => [];
    shell.commands.remove_pack = () => {
      throw new Error("folder is busy");
    };
    const { result } = renderHook(() => usePacks());
    act(() => shell.emit("pack-progress", { id: "model.b", downloaded: 1, total: 1, phase: "installed" }));
    await act(() => expect(result.current.remove("model.b")).rejects.toThrow(/^folder is busy$/));
    expect(result.current.progress["model.b"]).toBeDefined();
  });
});

test("useStreamer builds text from tokens and replaces it on done", () => {
  const { result } = renderHook(() => useStreamer());
  act(() => {
    shell.emit("chat-token", { id: "r1", delta: "Hel" });
    shell.emit("chat-token", { id: "r1", delta: "lo" });
    shell.emit("chat-done", { id: "r2", text: "whole answer" });
  });
  expect(result.current.streams).toEqual({ r1: "Hello", r2: "whole answer" });
  act(() => shell.emit("chat-done", { id: "r1", text: "Hello." }));
  act(() => result.current.clear("r2"));
  expect(result.current.streams).toEqual({ r1: "Hello." });
});
