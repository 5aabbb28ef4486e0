import { act, renderHook, waitFor } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { splitParts, useReader } from "./reader";
import { FINISHED_SHOWN_MS, partSource } from "./reader";
import { readerStatus } from "../app/ReaderBar";

type Pieces = [string, number][];
const joined = (pieces: Pieces) => pieces.map(([s, n]) => s.repeat(n)).join("");

test("splitParts gives the core's parts for the shared vectors", () => {
  // vitest runs in frontend/
  const file = `${process.cwd()}/../tests/support/split_parts_vectors.json`;
  const { vectors } = JSON.parse(readFileSync(file, "utf8")) as { vectors: { name: string; text: Pieces; parts: Pieces[] }[] };
  expect(vectors.length).toBeGreaterThan(5);
  for (const v of vectors) expect(splitParts(joined(v.text)), v.name).toEqual(v.parts.map(joined));
});

describe("useReader", () => {
  let shell: FakeShell;
  /** the sources played, in order; `refuse` makes the next play() reject */
  let played: string[];
  let refuse: boolean;
  let audios: HTMLAudioElement[];

  beforeEach(() => {
    shell = installFakeShell();
    played = [];
    refuse = false;
    audios = [];
    partSource.load = async (path) => path;
    partSource.release = () => {};
    shell.commands.read_aloud_start = () => 3;
    shell.commands.read_aloud_cancel = () => null;
    vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
      if (refuse) {
        refuse = false;
        return Promise.reject(new Error("not allowed"));
      }
      played.push(this.src);
      audios.push(this as HTMLAudioElement);
      return Promise.resolve();
    });
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  });

  async function started(text = "a\n\nb\n\nc") {
    const hook = renderHook(() => useReader());
    await act(() => hook.result.current.start(text, "apple", undefined, 0.5, undefined, "Read aloud"));
    const id = hook.result.current.state!.id;
    const part = (index: number, total = 3, other = id) =>
      act(async () => shell.emit("tts-part", { id: other, index, total, path: `/tmp/read-${index}.wav`, text: "x", seconds: 1 }));
    const done = (total = 3) => act(async () => shell.emit("tts-done", { id, total, cancelled: false }));
    const end = () => act(async () => audios[audios.length - 1].onended?.(new Event("ended")));
    return { hook, id, part, done, end };
  }

  test("parts arriving 1 then 0 play in order once two are ready; other jobs are ignored", async () => {
    const { hook, id, part, done, end } = await started();
    expect(shell.calls.find((c) => c.command === "read_aloud_start")?.args).toEqual({
      requestId: id, text: "a\n\nb\n\nc", engine: "apple", rate: 0.5,
    });
    await part(0, 3, "someone-else");
    await part(1);
    expect(played).toEqual([]);
    expect(hook.result.current.state).toMatchObject({ total: 3, ready: 1, playing: -1, buffering: true });
    await part(0);
    expect(played).toEqual([expect.stringContaining("read-0.wav")]);
    expect(hook.result.current.state?.playing).toBe(0);
    await end();
    expect(played[1]).toContain("read-1.wav");
    await end();
    expect(hook.result.current.state).toMatchObject({ playing: -1, buffering: true, done: false });
    await part(2);
    await done();
    await end();
    expect(hook.result.current.state).toMatchObject({ done: true, playing: -1 });
    // once finished, the bar goes by itself
    await waitFor(() => expect(hook.result.current.state).toBeNull(), { timeout: FINISHED_SHOWN_MS + 5000 });
  });

  test("Stop ends a job and tells the core", async () => {
    const { hook, id, part } = await started();
    await part(0);
    act(() => hook.result.current.stop());
    expect(hook.result.current.state).toBeNull();
    expect(shell.calls.filter((c) => c.command === "read_aloud_cancel").map((c) => c.args)).toEqual([{ requestId: id }]);
  });

  test("a job of one part starts when the core says it is done", async () => {
    shell.commands.read_aloud_start = () => 1;
    const { hook, part, done } = await started("only");
    await part(0, 1);
    expect(played).toEqual([]);
    await done(1);
    expect(played.length).toBe(1);
    expect(hook.result.current.state?.playing).toBe(0);
  });

  test("a failed part stops playback there without being done", async () => {
    const { hook, id, part, end } = await started();
    await part(0);
    await act(async () => shell.emit("tts-part", { id, index: 1, total: 3, error: "text-to-speech failed: error: model missing" }));
    expect(played.length).toBe(1);
    await end();
    expect(hook.result.current.state).toMatchObject({
      error: "Text-to-speech failed: error: model missing.", playing: -1, buffering: false, done: false,
    });
  });

  test("a part that cannot be played is skipped, and the job ends on the failure instead of Finished", async () => {
    const { hook, part, done, end } = await started();
    await part(0);
    await part(1);
    await part(2);
    await done();
    await act(async () => audios[0].onerror?.(new Event("error")));
    expect(played.length).toBe(2);
    await end();
    await end();
    expect(hook.result.current.state).toMatchObject({ error: "part 1 could not be played", done: true, playing: -1 });
    expect(readerStatus(hook.result.current.state!)).toBe("part 1 could not be played");
    await new Promise((r) => setTimeout(r, FINISHED_SHOWN_MS + 200));
    expect(hook.result.current.state?.error).toBe("part 1 could not be played");
  });

  test("a job that fails before the start answers keeps its failure on the bar", async () => {
    let answer!: (n: number) => void;
    shell.commands.read_aloud_start = () => new Promise<number>((r) => (answer = r));
    const hook = renderHook(() => useReader());
    let started!: Promise<void>;
    act(() => {
      started = hook.result.current.start("one", "apple");
    });
    const id = hook.result.current.state!.id;
    await act(async () => shell.emit("tts-part", { id, index: 0, total: 1, error: "no sound output is available: no sound server answered" }));
    await act(async () => shell.emit("tts-done", { id, total: 1, cancelled: false }));
    await act(async () => {
      answer(1);
      await started;
    });
    await new Promise((r) => setTimeout(r, FINISHED_SHOWN_MS + 200));
    expect(hook.result.current.state).toMatchObject({ error: "No sound output is available: no sound server answered.", done: false });
  });

  test("a refused play() is tried again at the next event or toggle", async () => {
    const { hook, part } = await started();
    refuse = true;
    await part(0);
    await part(1);
    await waitFor(() => expect(hook.result.current.state?.playing).toBe(-1));
    expect(played).toEqual([]);
    await act(async () => hook.result.current.toggle());
    expect(played).toEqual([expect.stringContaining("read-0.wav")]);
  });

  test("a failed start shows the core's text", async () => {
    shell.commands.read_aloud_start = () => {
      throw new Error("invalid request id");
    };
    const { hook } = await started();
    expect(hook.result.current.state).toMatchObject({ error: "Invalid request id.", buffering: false });
  });
});
