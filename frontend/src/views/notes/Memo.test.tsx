import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { vi } from "vitest";
import { failure, installFakeShell, type FakeShell } from "../../test/fakeShell";
import { MemoPlayer } from "./Memo";

let shell: FakeShell;
let players: HTMLMediaElement[];
const PATH = "/home/ada/Harlum Vault/Attachments/Long call.wav";

beforeEach(() => {
  shell = installFakeShell();
  shell.commands.audio_peaks = () => ({ peaks: [0.5, 1], seconds: 7200 });
  players = [];
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
    players.push(this);
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
});
afterEach(() => {
  // the players go while play, pause and load are still the stand-ins jsdom lacks
  cleanup();
  vi.restoreAllMocks();
});

const show = () =>
  render(<MemoPlayer path={PATH} label="Long call" onTranscribe={() => {}} onDelete={() => {}} onRemoveText={() => {}} />);
const button = () => screen.getByRole("button", { name: /Play|Pause/ });

test("a memo streams its file, shows that it waits until the sound starts, and lets go of the stream when it goes", async () => {
  const { unmount } = show();
  await screen.findByText("120:00");
  fireEvent.click(button());
  const audio = players[0];
  expect(audio.src).toBe(`${shell.bridge.mediaBase}home/ada/Harlum%20Vault/Attachments/Long%20call.wav`);
  expect(button().getAttribute("aria-busy")).toBe("true");
  expect(button().title).toBe("Pause");
  act(() => void audio.dispatchEvent(new Event("playing")));
  expect(button().getAttribute("aria-busy")).toBe("false");
  // the stream runs dry: waiting again
  act(() => void audio.dispatchEvent(new Event("waiting")));
  expect(button().getAttribute("aria-busy")).toBe("true");
  unmount();
  expect(audio.hasAttribute("src")).toBe(false);
});

test.each([
  ["the core reads it but the player cannot", () => ({ peaks: [], seconds: 1 }), "Long call: this file has no audio track we can read"],
  ["the core cannot read it either", () => { throw failure("this file has no audio track we can read", "invalid_input"); }, "Long call: this file has no audio track we can read"],
  ["it is gone", () => { throw failure("could not find it", "not_found"); }, "This recording is missing from the vault."],
])("a memo that fails to play says why, keeping its name: %s", async (_, peaksAfter, message) => {
  show();
  await screen.findByText("120:00");
  fireEvent.click(button());
  shell.commands.audio_peaks = peaksAfter;
  act(() => void players[0].dispatchEvent(new Event("error")));
  await waitFor(() => expect(screen.getByText(message)).toBeTruthy());
  expect(button().getAttribute("aria-busy")).toBe("false");
  expect((button() as HTMLButtonElement).disabled).toBe(true);
});
