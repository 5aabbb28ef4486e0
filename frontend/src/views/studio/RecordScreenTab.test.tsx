import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { vi } from "vitest";
import type { ViewContext } from "../../app/context";
import type { Pack } from "../../lib/contract";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import { RecordScreenTab } from "./RecordScreenTab";

let shell: FakeShell;
const VIDEO = "/home/ada/Harlum Vault/Recordings/2026-12-15 09.41.00 Screen recording.mp4";
const chatPack = { id: "model.chat-s", kind: "model", label: "Chat S", capabilities: ["chat"], installed: true } as unknown as Pack;

const spoken = {
  text: "Open the report. Then the chart.",
  segments: [
    { text: "Open the report.", start: 0.5, duration: 1.5 },
    { text: "Then the chart.", start: 70, duration: 2 },
  ],
  engine: "apple",
  onDevice: true,
  source: VIDEO,
};

async function renderTab(options: { status?: unknown; packs?: Pack[] } = {}) {
  shell = installFakeShell();
  shell.commands.voices_list = () => [];
  shell.commands.screen_record_status = () => options.status ?? { recording: false, seconds: 0 };
  const toast = vi.fn();
  const openNote = vi.fn();
  const ctx = {
    packs: options.packs ?? [],
    progress: {},
    caps: { native: { sttOnDevice: true } },
    toast,
    openNote,
  } as unknown as ViewContext;
  render(<RecordScreenTab ctx={ctx} />);
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  return { toast, openNote };
}

const calls = (command: string) => shell.calls.filter((c) => c.command === command).map((c) => c.args);
const button = (name: string | RegExp) => screen.getByRole("button", { name });

test("record, stop: the video is transcribed, captions go beside it, chapters are marked and the note lands in Recordings", async () => {
  const { toast, openNote } = await renderTab({ packs: [chatPack] });
  shell.commands.screen_record_start = () => VIDEO;
  shell.commands.screen_record_stop = () => ({ path: VIDEO, seconds: 75.2, bytes: 123456, mic: true });
  shell.commands.transcribe_file = () => spoken;
  shell.commands.save_text_file = () => null;
  shell.commands.meeting_chapters = () => [
    { start: 0, title: "The report" },
    { start: 70, title: "The chart" },
  ];
  shell.commands.notes_create = () => ({ rel: "Recordings/x.md" });

  fireEvent.click(button(/Record$/));
  await waitFor(() => expect(screen.getByTestId("record-timer").textContent).toBe("0:00"));
  expect(calls("screen_record_start")).toEqual([{ mic: true }]);
  expect(screen.getByRole("checkbox", { name: /Include my microphone/ })).toHaveProperty("disabled", true);

  fireEvent.click(button(/Stop/));
  await waitFor(() => expect(screen.getByTestId("record-chapters").textContent).toContain("1:10The chart"));
  expect(toast).toHaveBeenCalledWith("Saved to Recordings · 2026-12-15 09.41.00 Screen recording.mp4");
  expect(calls("transcribe_file")).toEqual([{ path: VIDEO, engine: "apple" }]);
  const [captions] = calls("save_text_file");
  expect(captions.path).toBe(VIDEO.replace(/\.mp4$/, ".srt"));
  expect(captions.content).toMatch(/^1\n00:00:00,500 --> 00:00:02,000\nOpen the report\.\n/);
  expect(calls("meeting_chapters")[0]).toMatchObject({ model: "model.chat-s", lines: "[00:00] Open the report.\n[01:10] Then the chart." });
  expect(screen.getByTestId("record-saved").textContent).toContain("~/Harlum Vault/Recordings/");

  fireEvent.click(button(/Save note/));
  await waitFor(() => expect(openNote).toHaveBeenCalledWith("Recordings/x.md"));
  const [note] = calls("notes_create");
  expect(note.folder).toBe("Recordings");
  expect(note.title).toBe("2026-12-15 09.41.00 Screen recording");
  expect(note.body).toContain(`Captions: ${VIDEO.replace(/\.mp4$/, ".srt")}\n\n## Chapters\n\n- **0:00** The report\n- **1:10** The chart\n`);
  expect(note.body).toMatch(/## Transcript\n\nOpen the report\. Then the chart\.\n$/);
  expect(toast).toHaveBeenCalledWith("Saved to Notes → Recordings");
});

test("a recorder that failed midway says why and its file is still transcribed; a failed stop ends the recording shown", async () => {
  const { toast } = await renderTab({ status: { recording: true, seconds: 65, path: VIDEO, mic: false } });
  // a recording found running when the tab opens shows its time so far
  expect(screen.getByTestId("record-timer").textContent).toBe("1:05");
  shell.commands.screen_record_stop = () => ({ path: VIDEO, seconds: 66, bytes: 999, mic: false, error: "The display went away." });
  shell.commands.transcribe_file = () => ({ ...spoken, segments: [], text: "" });
  fireEvent.click(button(/Stop/));
  await waitFor(() => expect(screen.getByTestId("record-transcript-text").textContent).toBe("(no speech detected)"));
  expect(toast).toHaveBeenCalledWith(
    "The display went away. What was recorded until then is saved as 2026-12-15 09.41.00 Screen recording.mp4.",
    true,
  );
  expect(calls("save_text_file")).toEqual([]); // no captions without segments
  expect(calls("meeting_chapters")).toEqual([]); // nor chapters without a model

  shell.commands.screen_record_start = () => VIDEO;
  shell.commands.screen_record_stop = () => {
    throw new Error("Nothing was recorded.");
  };
  fireEvent.click(button(/Record$/));
  await screen.findByTestId("record-timer");
  fireEvent.click(button(/Stop/));
  await waitFor(() => expect(toast).toHaveBeenCalledWith("Nothing was recorded.", true, expect.anything()));
  expect(screen.queryByTestId("record-timer")).toBeNull();
  expect(calls("transcribe_file")).toHaveLength(1);
});

test("a recording stopped from the menu bar ends here too, and its file is offered", async () => {
  const { toast } = await renderTab({ status: { recording: true, seconds: 3, path: VIDEO, mic: true } });
  expect(screen.getByTestId("record-card").getAttribute("data-recording")).toBe("true");
  act(() => shell.emit("screenrec-state", { recording: false }));
  expect(screen.getByTestId("record-card").getAttribute("data-recording")).toBe("false");
  expect(screen.getByTestId("record-saved").textContent).toContain("Screen recording.mp4");
  expect(toast).not.toHaveBeenCalled();

  // a start that the core reports as failed while nothing is shown is left to the start's own answer
  act(() => shell.emit("screenrec-state", { recording: false, error: "Screen recording needs an X11 session Harlum can record." }));
  expect(toast).not.toHaveBeenCalled();
});
