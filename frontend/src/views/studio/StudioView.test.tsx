import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ViewContext } from "../../app/context";
import type { Pack } from "../../lib/contract";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import { toCsv } from "./exporters";
import { StudioView } from "./StudioView";

let shell: FakeShell;
let saveAnswer: string | null;
let openAnswer: string | null;

const installedPack = (id: string, capabilities: string[]) =>
  ({ id, kind: "model", label: id, description: "", capabilities, installed: true, fits_tier: true, files: [], url: "x" }) as unknown as Pack;

const twoSegments = {
  text: "Hello there. Bye, now.",
  segments: [
    { text: "Hello there.", start: 0, duration: 1 },
    { text: "Bye, now.", start: 4, duration: 1 },
  ],
  engine: "apple",
  onDevice: true,
  source: "/home/u/talk.wav",
};

beforeEach(() => {
  shell = installFakeShell();
  saveAnswer = "/home/u/out.file";
  openAnswer = "/home/u/talk.wav";
  shell.bridge.dialog.save = vi.fn(async () => saveAnswer);
  shell.bridge.dialog.open = vi.fn(async () => openAnswer);
  shell.commands.voices_list = () => [];
  shell.commands.templates_list = () => [
    { id: "meeting", label: "Meeting minutes", sections: [] },
    { id: "soap", label: "SOAP note", sections: ["Subjective", "Objective"] },
  ];
  shell.commands.call_app_running = () => null;
  shell.commands.transcribe_file = () => twoSegments;
  shell.commands.reveal_path = () => null;
});

async function renderStudio({ packs = [] as Pack[], settings = {} as Record<string, unknown> } = {}) {
  for (const [k, v] of Object.entries(settings)) shell.settings.set(k, v);
  const toast = vi.fn();
  const ctx = {
    packs, progress: {}, install: vi.fn(), remove: vi.fn(), cancel: vi.fn(), reload: vi.fn(),
    caps: { native: { sttOnDevice: true }, vault: "/home/u/Vault" }, toast, reader: null, setView: vi.fn(),
    reloadCaps: vi.fn(), openNote: vi.fn(), openRel: null, setOpenRel: vi.fn(),
  } as unknown as ViewContext;
  render(<StudioView ctx={ctx} />);
  // the stored settings and the lists arrive
  await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  return { toast, ctx };
}

const calls = (command: string) => shell.calls.filter((c) => c.command === command).map((c) => c.args);
const tab = () => screen.getByTestId("studio-view").getAttribute("data-tab");

async function transcribeChosenFile() {
  await act(async () => fireEvent.click(screen.getByText(/Choose file/)));
  return screen.findByTestId("transcript-card");
}

describe("transcription", () => {
  test("a chosen file is transcribed with the stored engine and shown with its facts", async () => {
    await renderStudio({ settings: { transcribe_engine: "apple", dictation_locale: "en" } });
    const card = await transcribeChosenFile();
    expect(calls("transcribe_file")).toEqual([{ path: "/home/u/talk.wav", engine: "apple", locale: "en" }]);
    expect(within(card).getByTestId("transcript-text").textContent).toBe("Hello there. Bye, now.");
    const chips = [...card.querySelectorAll(".studio-chips > *")].map((c) => c.textContent);
    expect(chips).toEqual(["On device", "Built-in recognition", "0:05", "4 words"]);
  });

  test("a GPU model is stored for the core before the transcription asks for py-stt", async () => {
    await renderStudio({ settings: { transcribe_engine: "py-stt:org/parakeet" } });
    await transcribeChosenFile();
    expect(shell.settings.get("mlx_stt_model")).toBe("org/parakeet");
    expect(calls("transcribe_file")[0]).toEqual({ path: "/home/u/talk.wav", engine: "py-stt" });
  });

  test("without segments only the untimed exports are offered and no captions can be translated", async () => {
    shell.commands.transcribe_file = () => ({ text: "", segments: [] });
    await renderStudio();
    const card = await transcribeChosenFile();
    const options = [...within(card).getByTestId("export-select").querySelectorAll("option")].map((o) => o.textContent);
    expect(options).toEqual(["Export…", "Plain text", "Markdown", "Word (.docx)"]);
    expect(within(card).queryByText(/Translated SRT/)).toBeNull();
    // no length without segments
    expect([...card.querySelectorAll(".studio-chips > *")].map((c) => c.textContent)).toEqual(["Built-in recognition", "0 words"]);
    expect(within(card).getByTestId("transcript-text").textContent).toBe("(no speech detected)");
  });

  test("with speaker labels: the count is sent unless it is 0, and the turns in progress are shown", async () => {
    const speakerPacks = [installedPack("model.pyannote-seg", []), installedPack("model.speaker-embed", [])];
    let answer: (v: unknown) => void = () => {};
    shell.commands.transcribe_with_speakers = () => new Promise((resolve) => (answer = resolve));
    await renderStudio({ packs: speakerPacks, settings: { transcribe_speakers: true, name_speakers: false } });
    await act(async () => fireEvent.click(screen.getByText(/Choose file/)));
    expect(calls("transcribe_with_speakers")).toEqual([
      { path: "/home/u/talk.wav", engine: "apple", nameSpeakers: false },
    ]);
    act(() => shell.emit("transcribe-progress", { done: 1, total: 5 }));
    expect(screen.getByTestId("studio-busy").textContent).toContain("turn 2 of 5");
    await act(async () => answer({ ...twoSegments, turns: [], speakers: 2 }));

    fireEvent.change(screen.getByRole("spinbutton"), { target: { value: "2" } });
    shell.commands.transcribe_with_speakers = () => twoSegments;
    await transcribeChosenFile();
    expect(calls("transcribe_with_speakers")[1]).toMatchObject({ speakers: 2 });
  });

  test("speaker labels stay off and say why while the speaker packs are missing", async () => {
    await renderStudio({ settings: { transcribe_speakers: true } });
    const box = screen.getByText(/Label speakers/).querySelector("input") as HTMLInputElement;
    expect(box.disabled).toBe(true);
    expect(screen.getByText("(download the two speaker packs)")).toBeTruthy();
    await transcribeChosenFile();
    expect(calls("transcribe_with_speakers")).toEqual([]);
  });

  test("a failed transcription is an error toast and leaves the drop zone", async () => {
    shell.commands.transcribe_file = () => {
      throw new Error("That file no longer exists.");
    };
    const { toast } = await renderStudio();
    await act(async () => fireEvent.click(screen.getByText(/Choose file/)));
    await waitFor(() => expect(toast).toHaveBeenCalledWith("That file no longer exists.", true, expect.anything()));
    expect(screen.queryByTestId("transcript-card")).toBeNull();
    expect(screen.getByTestId("dropzone")).toBeTruthy();
  });
});

describe("exports", () => {
  const exportAs = (key: string) => fireEvent.change(screen.getByTestId("export-select"), { target: { value: key } });

  test("CSV goes through the save dialog beside the source and is written as the exporter makes it", async () => {
    shell.commands.save_text_file = () => null;
    const { toast } = await renderStudio();
    await transcribeChosenFile();
    await act(async () => exportAs("csv"));
    expect(shell.bridge.dialog.save).toHaveBeenCalledWith(
      expect.objectContaining({ defaultPath: "/home/u/talk.csv", filters: [{ name: "CSV", extensions: ["csv"] }] }),
    );
    expect(calls("save_text_file")).toEqual([{ path: "/home/u/out.file", content: toCsv(twoSegments) }]);
    expect(toast).toHaveBeenCalledWith("Exported");
    expect((screen.getByTestId("export-select") as HTMLSelectElement).value).toBe("");
  });

  test.each([
    ["a failed write", "save_text_file", "txt"],
    ["a failed Word document", "save_docx", "docx"],
  ])("%s is an error toast, never Exported", async (_, command, key) => {
    shell.commands[command] = () => {
      throw new Error("Permission denied");
    };
    const { toast } = await renderStudio();
    await transcribeChosenFile();
    await act(async () => exportAs(key));
    await waitFor(() => expect(toast).toHaveBeenCalledWith("Permission was refused.", true, expect.anything()));
    expect(toast).not.toHaveBeenCalledWith("Exported");
  });

  test("a cancelled dialog writes nothing", async () => {
    saveAnswer = null;
    await renderStudio();
    await transcribeChosenFile();
    await act(async () => exportAs("srt"));
    expect(calls("save_text_file")).toEqual([]);
  });

  test("translated captions: cue by cue with the translation model, an empty answer keeps the cue", async () => {
    const packs = [installedPack("model.chat", ["chat"]), installedPack("model.tr", ["chat", "translate"])];
    shell.commands.translate = (args) => (args.text === "Hello there." ? "<think>hm</think> Hola." : "  ");
    shell.commands.save_text_file = () => null;
    const { toast } = await renderStudio({ packs, settings: { subtitle_language: "Chinese (Simplified)" } });
    await transcribeChosenFile();
    await act(async () => fireEvent.click(screen.getByText(/Translated SRT/)));
    expect(shell.bridge.dialog.save).toHaveBeenCalledWith(expect.objectContaining({ defaultPath: "/home/u/talk.ch.srt" }));
    expect(calls("translate").map((a) => [a.model, a.text, a.target])).toEqual([
      ["model.tr", "Hello there.", "Chinese (Simplified)"],
      ["model.tr", "Bye, now.", "Chinese (Simplified)"],
    ]);
    expect(calls("save_text_file")[0].content).toBe(
      "1\n00:00:00,000 --> 00:00:01,000\nHola.\n\n2\n00:00:04,000 --> 00:00:05,000\nBye, now.\n",
    );
    expect(toast).toHaveBeenCalledWith("Captions in Chinese (Simplified) saved");
  });
});

describe("clean-up, summary and notes", () => {
  test("without any language model, Clean up and Write say where to get one", async () => {
    const { toast } = await renderStudio();
    await transcribeChosenFile();
    fireEvent.click(screen.getByText(/Clean up/));
    fireEvent.click(screen.getByText(/Write/));
    // each says a pack is missing, so the toast offers Models
    const noModel = ["Download a language model first, in Models.", true, expect.objectContaining({ missing: "pack" })];
    expect(toast.mock.calls).toEqual([noModel, noModel]);
  });

  test("Clean up keeps only the visible answer", async () => {
    shell.commands.cleanup_text = () => "<think>x</think>Hello there. Bye now.";
    await renderStudio({ settings: { cleanup_model: "model.chat" } });
    await transcribeChosenFile();
    await act(async () => fireEvent.click(screen.getByText(/Clean up/)));
    expect(calls("cleanup_text")).toEqual([{ text: "Hello there. Bye, now.", model: "model.chat" }]);
    await waitFor(() => expect(screen.getByTestId("transcript-text").textContent).toBe("Hello there. Bye now."));
  });

  test("a written summary with its action items is saved as a Meetings note", async () => {
    shell.commands.meeting_summarize = () => ({
      template: "meeting",
      title: "Stand-up",
      summary: "We shipped.",
      decisions: ["Ship Friday"],
      actions: [{ task: "Write notes", owner: "Ada", due: "2026-12-18" }],
    });
    shell.commands.meeting_markdown = () => "# Stand-up\n";
    shell.commands.notes_create = () => ({ rel: "Meetings/Stand-up.md" });
    shell.commands.reminder_add = () => ({ ok: true });
    const { toast, ctx } = await renderStudio({ settings: { summary_model: "model.chat" } });
    await transcribeChosenFile();
    await act(async () => fireEvent.click(screen.getByText(/Write/)));
    expect(calls("meeting_summarize")[0]).toMatchObject({ model: "model.chat", transcript: "Hello there. Bye, now.", template: "meeting" });
    const body = await screen.findByTestId("summary-body");
    expect(within(body).getByText("• Ship Friday")).toBeTruthy();
    expect(within(body).getByText("☐ Write notes · Ada · due 2026-12-18")).toBeTruthy();

    await act(async () => fireEvent.click(within(body).getByText(/Remind me/)));
    expect(calls("reminder_add")).toEqual([{ title: "Write notes", notes: "From: Stand-up", due: "2026-12-18" }]);
    await act(async () => fireEvent.click(within(body).getByText(/Save note/)));
    expect(calls("notes_create")).toEqual([{ folder: "Meetings", title: "Stand-up", body: "# Stand-up\n" }]);
    expect(toast).toHaveBeenCalledWith("Saved to Notes → Meetings");
    expect(ctx.openNote).toHaveBeenCalledWith("Meetings/Stand-up.md");
  });

  test("a sectioned template names its sections before a summary exists", async () => {
    await renderStudio({ settings: { summary_template: "soap" } });
    await transcribeChosenFile();
    await screen.findByText("SOAP note, written for you");
    expect(screen.getByText(/^Sections: Subjective · Objective\./)).toBeTruthy();
  });

  test("a note that cannot be saved is an error toast", async () => {
    shell.commands.notes_create = () => {
      throw new Error("disk full");
    };
    const { toast } = await renderStudio();
    await transcribeChosenFile();
    await act(async () => fireEvent.click(within(screen.getByTestId("transcript-card")).getByText(/Save note/)));
    expect(calls("notes_create")[0]).toMatchObject({ folder: "Inbox", title: "Transcript · talk.wav" });
    await waitFor(() => expect(toast).toHaveBeenCalledWith("Disk full.", true, expect.anything()));
    expect(toast).not.toHaveBeenCalledWith("Saved to Notes");
  });
});

describe("meetings", () => {
  beforeEach(() => {
    sessionStorage.setItem("studio_tab", "meeting");
    shell.commands.meeting_start = () => "/run/meeting-1.wav";
    shell.commands.meeting_stop = () => "/run/meeting-1.wav";
  });

  test("start, a flag 65 s in, stop and transcribe; the note goes to Meetings with the moment", async () => {
    const now = vi.spyOn(Date, "now").mockReturnValue(1_000_000);
    shell.commands.notes_create = () => ({ rel: "Meetings/x.md" });
    const { toast } = await renderStudio();
    expect(tab()).toBe("meeting");
    expect(sessionStorage.getItem("studio_tab")).toBeNull();
    await act(async () => fireEvent.click(screen.getByText("Start")));
    expect(screen.getByText("Recording what this computer is playing")).toBeTruthy();
    now.mockReturnValue(1_065_000);
    fireEvent.click(screen.getByText(/Flag moment/));
    expect(toast).toHaveBeenCalledWith("Flagged 1:05");
    expect(screen.getByText(/Flag moment · 1/)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText(/Stop & transcribe/)));
    expect(calls("transcribe_file")[0]).toMatchObject({ path: "/run/meeting-1.wav" });
    await screen.findByTestId("transcript-card");
    expect(screen.getByText("Record a meeting")).toBeTruthy();
    await act(async () => fireEvent.click(within(screen.getByTestId("transcript-card")).getByText(/Save note/)));
    expect(calls("notes_create")[0]).toMatchObject({ folder: "Meetings", title: "Transcript · talk.wav" });
    expect(calls("notes_create")[0].body).toContain("## Flagged moments\n\n- **1:05** Hello there. Bye, now.\n");
    now.mockRestore();
  });

  test("just the sound: an M4A in the vault's Recordings, shown in its folder", async () => {
    shell.commands.convert_files = () => ({ files: ["/home/u/Vault/Recordings/meeting-1.m4a"], target: "m4a", note: "" });
    const { toast } = await renderStudio({ settings: { meeting_audio_only: true } });
    await act(async () => fireEvent.click(screen.getByText("Start")));
    await act(async () => fireEvent.click(screen.getByText(/Stop & save audio/)));
    expect(calls("convert_files")).toEqual([{ inputs: ["/run/meeting-1.wav"], target: "m4a", outDir: "/home/u/Vault/Recordings" }]);
    expect(toast).toHaveBeenCalledWith("Saved meeting-1.m4a to Recordings");
    expect(calls("reveal_path")).toEqual([{ path: "/home/u/Vault/Recordings/meeting-1.m4a" }]);
    expect(calls("transcribe_file")).toEqual([]);
  });

  test("a recorder that ends by itself: its reason is shown, then what it kept is transcribed", async () => {
    const { toast } = await renderStudio();
    await act(async () => fireEvent.click(screen.getByText("Start")));
    await act(async () => shell.emit("meeting-state", { recording: false, error: "system audio unavailable: gone" }));
    expect(toast).toHaveBeenCalledWith("system audio unavailable: gone", true);
    await screen.findByTestId("transcript-card");
    expect(calls("meeting_stop")).toHaveLength(1);
    expect(calls("transcribe_file")[0]).toMatchObject({ path: "/run/meeting-1.wav" });

    // a capture error reported as the user stops: shown too, and the stop goes on once
    shell.commands.meeting_stop = () => {
      shell.emit("meeting-state", { recording: false, error: "system audio unavailable: late" });
      return "/run/meeting-2.wav";
    };
    await act(async () => fireEvent.click(screen.getByText("Start")));
    await act(async () => fireEvent.click(screen.getByText(/Stop & transcribe/)));
    expect(toast).toHaveBeenCalledWith("system audio unavailable: late", true);
    expect(calls("meeting_stop")).toHaveLength(2);
    await waitFor(() => expect(calls("transcribe_file")[1]).toMatchObject({ path: "/run/meeting-2.wav" }));
  });

  test("a refused start and a failed stop are error toasts", async () => {
    shell.commands.meeting_start = () => {
      throw new Error("A meeting is already recording.");
    };
    const { toast } = await renderStudio();
    await act(async () => fireEvent.click(screen.getByText("Start")));
    expect(toast).toHaveBeenCalledWith("A meeting is already recording.", true, expect.anything());
    expect(screen.getByText("Record a meeting")).toBeTruthy();

    act(() => shell.emit("meeting-state", { recording: true }));
    shell.commands.meeting_stop = () => {
      throw new Error("not recording");
    };
    await act(async () => fireEvent.click(screen.getByText(/Stop & transcribe/)));
    expect(toast).toHaveBeenCalledWith("Not recording.", true, expect.anything());
    expect(screen.getByText("Record a meeting")).toBeTruthy();
  });

  test("a running call application offers to record it until the call ends", async () => {
    shell.commands.call_app_running = () => "Zoom";
    await renderStudio();
    const chip = await screen.findByTestId("call-chip");
    expect(chip.textContent).toContain("Zoom is running");
    await act(async () => fireEvent.click(within(chip).getByText(/Record it/)));
    expect(calls("meeting_start")).toHaveLength(1);
    expect(screen.queryByTestId("call-chip")).toBeNull();
    act(() => shell.emit("call-ended", {}));
    act(() => shell.emit("meeting-state", { recording: false }));
    expect(screen.queryByTestId("call-chip")).toBeNull();

    act(() => shell.emit("call-detected", { app: "Webex", started: true }));
    expect(screen.getByText("Recording what this computer is playing")).toBeTruthy();
  });
});

describe("tabs and voices", () => {
  test("the menu bar's screen recording opens the Record screen tab of an open Studio", async () => {
    await renderStudio();
    expect(tab()).toBe("transcribe");
    await act(async () => shell.emit("tray-action", { action: "screenrec", view: "studio" }));
    expect(tab()).toBe("record");
    expect(screen.getByTestId("record-card")).toBeTruthy();
    await act(async () => shell.emit("tray-action", { action: "meeting", view: "studio" }));
    expect(tab()).toBe("meeting");
  });

  test("a voice is enrolled through the prompt and the open dialog, listed, and forgotten", async () => {
    let voices = [] as { name: string; path: string; seconds: number }[];
    shell.commands.voices_list = () => voices;
    shell.commands.voice_enroll = (args) => {
      voices = [{ name: String(args.name), path: "/v/Ada.wav", seconds: 19.6 }];
      return voices[0];
    };
    shell.commands.voice_delete = () => {
      voices = [];
      return null;
    };
    openAnswer = "/home/u/ada.m4a";
    const prompt = vi.spyOn(window, "prompt").mockReturnValue("  Ada ");
    const { toast } = await renderStudio();
    await act(async () => fireEvent.click(screen.getByText(/Enrol a voice/)));
    expect(prompt).toHaveBeenCalledWith("Whose voice is this?");
    expect(calls("voice_enroll")).toEqual([{ name: "Ada", path: "/home/u/ada.m4a" }]);
    expect(toast).toHaveBeenCalledWith("Ada enrolled");
    const row = await waitFor(() => screen.getByText("Ada").closest(".studio-voice") as HTMLElement);
    expect(within(row).getByText("20s")).toBeTruthy();
    await act(async () => fireEvent.click(within(row).getByRole("button")));
    expect(calls("voice_delete")).toEqual([{ name: "Ada" }]);
    await waitFor(() => expect(screen.queryByText("Ada")).toBeNull());

    prompt.mockReturnValue("   ");
    await act(async () => fireEvent.click(screen.getByText(/Enrol a voice/)));
    expect(calls("voice_enroll")).toHaveLength(1);
    prompt.mockRestore();
  });
});

describe("audio tools", () => {
  beforeEach(() => sessionStorage.setItem("studio_tab", "tools"));

  test.each([
    ["tool-denoise", "denoise_audio", "/a/talk clean.wav", "Clean audio saved:\n/a/talk clean.wav", "/a/talk clean.wav"],
    [
      "tool-vocals",
      "separate_vocals",
      { vocals: "/a/v.wav", accompaniment: "/a/m.wav" },
      "Vocals:\n/a/v.wav\n\nAccompaniment:\n/a/m.wav",
      "/a/v.wav",
    ],
    [
      "tool-fillers",
      "remove_fillers",
      { audio: "/a/t.wav", removed: 3, note: "3 fillers cut." },
      "3 fillers cut.\n/a/t.wav",
      "/a/t.wav",
    ],
    ["tool-fillers", "remove_fillers", { removed: 0, note: "No filler words were found." }, "No filler words were found.", null],
  ])("%s: %s's answer is shown and its file revealed", async (card, command, answer, output, revealed) => {
    shell.commands[command] = () => answer;
    await renderStudio({ settings: { transcribe_engine: "py-stt:org/p" } });
    await act(async () => fireEvent.click(within(screen.getByTestId(card)).getByText(/Choose file/)));
    expect((await screen.findByTestId("tool-output")).textContent).toBe(output);
    expect(calls("reveal_path")).toEqual(revealed ? [{ path: revealed }] : []);
    if (command === "remove_fillers") expect(calls(command)[0]).toEqual({ path: "/home/u/talk.wav", engine: "py-stt" });
  });

  test("a failing tool is an error toast and the audio packs are listed", async () => {
    shell.commands.denoise_audio = () => {
      throw new Error("Download the 'Noise removal' pack first.");
    };
    const { toast } = await renderStudio({ packs: [installedPack("model.gtcrn", ["audio"]), installedPack("model.chat", ["chat"])] });
    await act(async () => fireEvent.click(within(screen.getByTestId("tool-denoise")).getByText(/Choose file/)));
    expect(toast).toHaveBeenCalledWith("Download the 'Noise removal' pack first.", true, expect.anything());
    expect([...document.querySelectorAll("[data-pack]")].map((p) => p.getAttribute("data-pack"))).toEqual(["model.gtcrn"]);
  });
});
