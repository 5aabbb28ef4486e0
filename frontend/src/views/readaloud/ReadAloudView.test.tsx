import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ViewContext } from "../../app/context";
import type { Reader, ReaderState } from "../../lib/reader";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import { ReadAloudView } from "./ReadAloudView";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
  shell.commands.voices = () => ({ voices: [{ id: "gmw/en", name: "English", language: "en", quality: 1, gender: 1 }] });
});

function renderView(settings: Record<string, unknown>, state: ReaderState | null = null) {
  for (const [k, v] of Object.entries(settings)) shell.settings.set(k, v);
  const reader: Reader = { state, start: vi.fn(async () => {}), stop: vi.fn(), toggle: vi.fn() };
  const toast = vi.fn();
  const ctx = {
    packs: [], progress: {}, install: vi.fn(), remove: vi.fn(), cancel: vi.fn(), reload: vi.fn(),
    caps: { native: { tts: true } }, toast, reader, setView: vi.fn(), reloadCaps: vi.fn(),
    openNote: vi.fn(), openRel: null, setOpenRel: vi.fn(),
  } as unknown as ViewContext;
  render(<ReadAloudView ctx={ctx} />);
  return { reader, toast };
}

const settled = () => waitFor(() => expect(screen.getByText(/^English · en$/)).toBeTruthy());

test("Speak sends what the settings say; a rate left by another engine is capped for the system voices", async () => {
  const { reader } = renderView({ tts_engine: "apple", tts_rate: 2.0, tts_voice: "gmw/en", tts_speaker: 0 });
  await settled();
  await waitFor(() => expect((screen.getByRole("slider") as HTMLInputElement).value).toBe("1"));
  fireEvent.click(screen.getByText("Speak"));
  expect(reader.start).toHaveBeenCalledWith(expect.stringMatching(/^Paste or type/), "apple", "gmw/en", 1, 0, "Read aloud");
  expect(localStorage.getItem("tts_engine_notes")).toBe("apple");
});

test("voice cloning needs a reference to speak, not to save; the sent engine is the MLX one", async () => {
  shell.commands.tts_to_file = () => "/vault/Attachments/x.wav";
  shell.commands.reveal_path = () => null;
  const { reader, toast } = renderView({ tts_engine: "py-clone", tts_rate: 0.5 });
  await waitFor(() => expect(screen.getByText("Choose")).toBeTruthy());
  fireEvent.click(screen.getByText("Speak"));
  expect(toast).toHaveBeenCalledWith("Choose a reference recording first.", true);
  expect(reader.start).not.toHaveBeenCalled();
  await act(async () => fireEvent.click(screen.getByText("Save as audio")));
  await waitFor(() => expect(toast).toHaveBeenCalledWith("Saved to your vault's Attachments"));
  const call = shell.calls.find((c) => c.command === "tts_to_file");
  expect(call?.args).toMatchObject({ engine: "py-tts", rate: 1.05 });
  expect(call?.args).not.toHaveProperty("voice");
  expect(localStorage.getItem("tts_engine_notes")).toBe("py-tts");
});

test("while reading, the part being played is marked and a click stops reading", async () => {
  const playing: ReaderState = { id: "r", total: 1, ready: 1, playing: 0, done: false, paused: false, buffering: false, title: "Read aloud" };
  const { reader } = renderView({ tts_engine: "apple" }, playing);
  await settled();
  const part = document.querySelector(".read-part.now");
  expect(part?.textContent).toMatch(/^Paste or type anything here/);
  fireEvent.click(part!);
  expect(reader.stop).toHaveBeenCalled();
});
