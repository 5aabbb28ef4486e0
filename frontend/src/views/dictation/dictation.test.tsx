import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ViewContext } from "../../app/context";
import type { Pack } from "../../lib/contract";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import { DictationView } from "./DictationView";

const pack = (id: string, kind: Pack["kind"], capabilities: string[], extra: Partial<Pack> = {}) =>
  ({ id, kind, label: id, capabilities, installed: true, langs: [], repo: "", size_mb: 100, license: "MIT", ...extra }) as Pack;

const packs = [
  pack("whisper-small", "model", ["transcribe", "dictation"]),
  pack("meeting-only", "model", ["transcribe"]),
  pack("gpu-one", "mlx", ["transcribe", "dictation"], { repo: "org/one" }),
  pack("gpu-two", "mlx", ["transcribe", "dictation"], { repo: "org/two" }),
  pack("gpu-parakeet", "mlx", ["transcribe", "dictation"], { repo: "mlx-community/parakeet-tdt-0.6b-v3" }),
  pack("qwen", "model", ["chat"]),
];

let shell: FakeShell;
let toast: ReturnType<typeof vi.fn>;

function renderView(settings: Record<string, unknown> = {}) {
  shell = installFakeShell();
  for (const [k, v] of Object.entries(settings)) shell.settings.set(k, v);
  shell.commands.get_hotkey = () => "Ctrl+Alt+Space";
  shell.commands.history_list = () => [];
  toast = vi.fn();
  const ctx = {
    caps: { hotkey: "Alt+Space", native: { sttOnDevice: true, dictationEnabled: true, sttLocaleIds: ["en-US"] } },
    packs,
    progress: {},
    install: vi.fn(),
    remove: vi.fn(),
    toast,
    setView: vi.fn(),
    openNote: vi.fn(),
    reloadCaps: vi.fn(async () => {}),
  } as unknown as ViewContext;
  render(<DictationView ctx={ctx} />);
  return ctx;
}

const recognition = () => screen.getByText("Recognition").closest(".model-picker")!.querySelector("select")!;

test("the engine picker offers dictation packs only and keeps a GPU model apart", async () => {
  renderView({ dictation_engine: "py-stt", mlx_stt_model: "org/two" });
  await waitFor(() => expect(recognition().value).toBe("py-stt:org/two"));
  const values = [...recognition().querySelectorAll("option")].map((o) => o.value);
  expect(values).toContain("whisper-small");
  expect(values).not.toContain("meeting-only");
  fireEvent.change(recognition(), { target: { value: "py-stt:org/one" } });
  await waitFor(() => expect(shell.settings.get("dictation_engine")).toBe("py-stt"));
  expect(shell.settings.get("mlx_stt_model")).toBe("org/one");
  expect(shell.storeWrites.slice(-2)).toEqual(["mlx_stt_model", "dictation_engine"]);
  fireEvent.change(recognition(), { target: { value: "whisper-small" } });
  await waitFor(() => expect(shell.settings.get("dictation_engine")).toBe("whisper-small"));
  expect(shell.settings.get("mlx_stt_model")).toBe("org/one");
});

test("with no GPU model stored the picker shows the one the core will run", async () => {
  renderView({ dictation_engine: "py-stt" });
  await waitFor(() => expect(recognition().value).toBe("py-stt:mlx-community/parakeet-tdt-0.6b-v3"));
});

test("presets merge into the vocabulary and rules and snippets are stored as typed", async () => {
  renderView({ vocabulary: "Ada, hba1c," });
  const vocabulary = (await screen.findByRole("textbox", { name: "Vocabulary" })) as HTMLTextAreaElement;
  await waitFor(() => expect(vocabulary.value).toBe("Ada, hba1c,"));
  fireEvent.change(screen.getByRole("combobox", { name: "Add a preset" }), { target: { value: "medical" } });
  expect(toast).toHaveBeenCalledWith("35 medical terms added");
  await waitFor(() => expect(String(shell.settings.get("vocabulary"))).toMatch(/^Ada, hba1c, hypertension, /));

  fireEvent.click(screen.getByRole("button", { name: /Add rule/ }));
  fireEvent.change(screen.getByRole("textbox", { name: "Type this" }), { target: { value: "Harlum" } });
  await waitFor(() => expect(shell.settings.get("replacement_rules")).toEqual([{ from: "", to: "Harlum" }]));
  fireEvent.click(screen.getByRole("button", { name: /Add snippet/ }));
  fireEvent.change(screen.getByRole("textbox", { name: "Trigger" }), { target: { value: "sig" } });
  await waitFor(() => expect(shell.settings.get("snippets")).toEqual([{ trigger: "sig", text: "" }]));

  const cleanup = screen.getByRole("combobox", { name: "Cleanup model" }) as HTMLSelectElement;
  expect([...cleanup.options].map((o) => o.textContent)).toEqual(["Choose…", "qwen"]);
});

test("a refused shortcut is the core's sentence as an error; a good one is registered and the caps reloaded", async () => {
  const ctx = renderView();
  // the field shows the caps' shortcut until the core's own has answered; Apply sends what it shows
  await waitFor(() => expect(screen.getByTestId("shortcut-field").textContent).toContain("Ctrl Alt Space"));
  expect(shell.calls.some((c) => c.command === "get_hotkey")).toBe(true);
  shell.commands.set_hotkey = (args) => {
    throw `unrecognised shortcut '${args.shortcut}': no such key`;
  };
  fireEvent.click(screen.getByRole("button", { name: "Apply" }));
  await waitFor(() => expect(toast).toHaveBeenCalledWith("Unrecognised shortcut 'Ctrl+Alt+Space': no such key.", true, expect.anything()));
  expect(ctx.reloadCaps).not.toHaveBeenCalled();
  shell.commands.set_hotkey = () => null;
  fireEvent.click(screen.getByRole("button", { name: "Apply" }));
  await waitFor(() => expect(toast).toHaveBeenCalledWith("Hold Ctrl Alt Space to dictate"));
  expect(ctx.reloadCaps).toHaveBeenCalled();
});

test("results: an event shows its card, an empty one only reloads, a click-stop shows the text as not pasted", async () => {
  renderView();
  await waitFor(() => expect(shell.calls.filter((c) => c.command === "history_list")).toHaveLength(1));
  expect(shell.calls.find((c) => c.command === "history_list")?.args).toEqual({ limit: 6 });

  act(() => shell.emit("dictation-result", { text: "", pasted: false }));
  await waitFor(() => expect(shell.calls.filter((c) => c.command === "history_list")).toHaveLength(2));
  expect(screen.queryByTestId("dictation-result")).toBeNull();

  act(() => shell.emit("dictation-result", { text: "Hello there.", pasted: true }));
  expect(screen.getByTestId("dictation-result").textContent).toContain("typed into the app in front");

  shell.commands.dictation_start = () => null;
  fireEvent.click(screen.getByTestId("mic-button"));
  expect(screen.queryByTestId("dictation-result")).toBeNull();
  act(() => shell.emit("dictation-state", { recording: true, transcribing: false }));
  expect(screen.getByTestId("dictation-status").textContent).toContain("Listening… click to stop");
  expect(screen.getByTestId("mic-button").getAttribute("title")).toBe("Click to stop");

  shell.commands.dictation_stop = () => "Kept by the click";
  fireEvent.click(screen.getByTestId("mic-button"));
  await screen.findByTestId("dictation-result");
  expect(screen.getByTestId("dictation-result").textContent).toContain("not pasted: copy it or save it as a note");
  expect(screen.getByTestId("dictation-result-text").textContent).toBe("Kept by the click");

  shell.commands.dictation_stop = () => {
    throw "not recording";
  };
  fireEvent.click(screen.getByTestId("mic-button"));
  await waitFor(() => expect(toast).toHaveBeenCalledWith("Not recording.", true, expect.anything()));
});
