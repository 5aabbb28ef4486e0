import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeShell, type FakeShell } from "../test/fakeShell";
import { AppShell } from "./AppShell";
import { faceFor, prepareDocument } from "./faces";

const caps = {
  app_version: "0.1.0",
  hardware: { arch: "x86_64", tier: "B", memory_gb: 24 },
  native: { sttOnDevice: true, ocr: false, tts: false },
  vault: "/home/ada/Documents/Harlum Vault",
  hotkey: "Ctrl+Alt+Space",
};

let shell: FakeShell;

async function renderFrame(options: { caps?: unknown; onboarded?: boolean; hotkeyFailures?: unknown[] } = {}) {
  shell = installFakeShell();
  shell.commands.hotkeys_failures = () => ({ failures: options.hotkeyFailures ?? [] });
  shell.settings.set("onboarded", options.onboarded ?? true);
  shell.settings.set("theme_light_v3", true);
  shell.commands.get_caps = () => options.caps ?? caps;
  shell.commands.list_packs = () => [];
  const view = render(<AppShell />);
  await screen.findByTestId(options.onboarded === false ? "first-run" : "content");
  return view;
}

const currentView = () => screen.getByTestId("content").getAttribute("data-view");
const ctrlK = () => fireEvent.keyDown(window, { key: "K", ctrlKey: true });

test("Ctrl K opens and closes the palette; a Go to item switches the view", async () => {
  await renderFrame();
  ctrlK();
  expect(screen.getByRole("dialog", { name: "Search and commands" })).toBeTruthy();
  ctrlK();
  expect(screen.queryByRole("dialog")).toBeNull();

  fireEvent.click(screen.getByTestId("open-palette"));
  const input = screen.getByRole("textbox", { name: "Search or command" });
  fireEvent.change(input, { target: { value: "automate" } });
  fireEvent.keyDown(input, { key: "Enter" });
  await waitFor(() => expect(currentView()).toBe("automations"));
  expect(screen.queryByRole("dialog")).toBeNull();
  expect((await screen.findByTestId("automations-view")).textContent).toContain("Folders that act on their own.");
});

test("arrow keys move the selection within bounds and Escape closes", async () => {
  await renderFrame();
  ctrlK();
  const dialog = screen.getByRole("dialog");
  const selected = () => dialog.querySelector('[aria-selected="true"]')?.getAttribute("data-id");
  fireEvent.keyDown(dialog, { key: "ArrowUp" });
  expect(selected()).toBe("v-home");
  fireEvent.keyDown(dialog, { key: "ArrowDown" });
  fireEvent.keyDown(dialog, { key: "ArrowDown" });
  expect(selected()).toBe("v-studio");
  fireEvent.keyDown(dialog, { key: "Escape" });
  expect(screen.queryByRole("dialog")).toBeNull();
});

test("note search waits for two characters and 120 ms of quiet", async () => {
  await renderFrame();
  shell.commands.notes_search = ({ query }) => [{ rel: "Inbox/a.md", title: `hit for ${query}`, snippet: "…" }];
  vi.useFakeTimers();
  try {
    ctrlK();
    const input = screen.getByRole("textbox", { name: "Search or command" });
    fireEvent.change(input, { target: { value: "m" } });
    await act(() => vi.advanceTimersByTimeAsync(500));
    fireEvent.change(input, { target: { value: "mi" } });
    await act(() => vi.advanceTimersByTimeAsync(60));
    fireEvent.change(input, { target: { value: "mil" } });
    await act(() => vi.advanceTimersByTimeAsync(130));
    const searches = shell.calls.filter((c) => c.command === "notes_search");
    expect(searches.map((c) => c.args)).toEqual([{ query: "mil", limit: 6 }]);
    expect(screen.getByText("hit for mil")).toBeTruthy();
  } finally {
    vi.useRealTimers();
  }
});

test("a new toast replaces the old one and lives 4.5 s from its own start", async () => {
  await renderFrame();
  vi.useFakeTimers();
  try {
    act(() => shell.emit("dictation-error", { message: "the microphone is busy" }));
    expect(screen.getByRole("alert").textContent).toBe("The microphone is busy.");
    await act(() => vi.advanceTimersByTimeAsync(3000));
    act(() => shell.emit("dictation-result", { text: "x".repeat(100), pasted: true }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("status").textContent).toBe(`Typed: ${"x".repeat(90)}…`);
    await act(() => vi.advanceTimersByTimeAsync(4400));
    expect(screen.queryByRole("status")).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(screen.queryByRole("status")).toBeNull();

    act(() => shell.emit("dictation-result", { text: "", pasted: true }));
    expect(screen.queryByRole("status")).toBeNull();
  } finally {
    vi.useRealTimers();
  }
});

test("tray actions hand over the tab before the view mounts and open the new note", async () => {
  await renderFrame();
  shell.commands.notes_create = () => ({ rel: "Inbox/Untitled.md" });
  act(() => shell.emit("tray-action", { action: "meeting", view: "studio" }));
  expect(currentView()).toBe("studio");
  // Studio took the handed-over tab when it mounted, and clears the hand-over once it has
  expect((await screen.findByTestId("studio-view")).getAttribute("data-tab")).toBe("meeting");
  await waitFor(() => expect(sessionStorage.getItem("studio_tab")).toBeNull());

  act(() => shell.emit("tray-action", { action: "note", view: "notes" }));
  expect(currentView()).toBe("notes");
  await waitFor(() => expect(shell.calls.some((c) => c.command === "notes_create")).toBe(true));
  expect(shell.calls.find((c) => c.command === "notes_create")!.args).toEqual({ folder: "Inbox", title: "Untitled", body: "" });
});

test("the needs-a-model dot follows the capabilities and installed packs", async () => {
  await renderFrame({ caps: { ...caps, native: { sttOnDevice: false, ocr: true, tts: false } } });
  await screen.findByText("Harlum Vault");
  const marked = () =>
    screen.queryAllByTestId("needs-model").map((dot) => dot.closest("button")!.getAttribute("data-view"));
  expect(marked()).toEqual(["dictation", "readaloud"]);

  shell.commands.list_packs = () => [
    { id: "model.tts", kind: "model", label: "Voice", capabilities: ["tts"], installed: true, downloading: false, fits_tier: true },
    { id: "engine.stt", kind: "engine", label: "Engine", capabilities: ["dictation"], installed: true, downloading: false, fits_tier: true },
  ];
  act(() => shell.emit("pack-progress", { id: "model.tts", downloaded: 1, total: 1, phase: "installed" }));
  await waitFor(() => expect(marked()).toEqual(["dictation"]));
  expect(screen.getByText("Models").parentElement!.textContent).toContain("2");
});

test("the theme button cycles dark → light → system and stores each step", async () => {
  await renderFrame();
  const button = screen.getByTestId("theme-button");
  const root = document.documentElement;
  await waitFor(() => expect(root.getAttribute("data-theme")).toBe("light"));
  const seen: (string | null)[] = [];
  for (let i = 0; i < 3; i++) {
    fireEvent.click(button);
    await waitFor(() => expect(button.title).not.toBe(`Theme: ${["light", "system", "dark"][i]}`));
    seen.push(shell.settings.get("theme") as string, root.getAttribute("data-theme"));
  }
  expect(seen).toEqual(["system", null, "dark", "dark", "light", "light"]);
});

test("first start migrates the theme to light once; the welcome tour leads to the frame", async () => {
  shell = installFakeShell();
  shell.settings.set("theme", "dark");
  shell.commands.get_caps = () => caps;
  shell.commands.list_packs = () => [];
  render(<AppShell />);
  for (let step = 0; step < 3; step++) fireEvent.click(await screen.findByTestId("tour-continue"));
  fireEvent.click(await screen.findByTestId("first-run-done"));
  await screen.findByTestId("content");
  expect(shell.settings.get("onboarded")).toBe(true);
  expect(shell.settings.get("theme_light_v3")).toBe(true);
  expect(shell.settings.get("theme")).toBe("light");
});

describe("window routing", () => {
  afterEach(() => {
    document.documentElement.style.background = "";
    document.body.style.background = "";
  });

  test("the palette window gets its own face on a transparent page", async () => {
    prepareDocument("palette");
    render(faceFor("palette"));
    expect((await screen.findByTestId("rewrite-palette")).textContent).toContain("Rewrite");
    expect(document.body.style.background).toBe("transparent");
  });

  test("a window whose label cannot be read shows the main frame", async () => {
    const { windowLabel } = await import("../lib/bridge");
    expect(windowLabel()).toBe("main");
    prepareDocument(windowLabel());
    expect(document.body.style.background).toBe("");
  });
});

test("a shortcut that could not be set up shows in the title bar and a toast, and clears when fixed", async () => {
  const failure = { binding: "dictation", shortcut: "Ctrl+Alt+Space", message: "could not register 'Ctrl+Alt+Space': another application already uses this key combination" };
  await renderFrame({ hotkeyFailures: [failure] });
  const bar = await screen.findByTestId("hotkey-failed");
  expect(bar.textContent).toContain("Ctrl Alt Space could not be set up");
  expect(screen.getByRole("alert").textContent).toContain("another application already uses this key combination");
  fireEvent.click(screen.getByRole("button", { name: "Choose another in Settings" }));
  expect(currentView()).toBe("settings");
  act(() => shell.emit("hotkeys-state", { failures: [] }));
  expect(screen.queryByTestId("hotkey-failed")).toBeNull();
});

test("the title bar's key caps read as the shortcut recorder's, whatever the stored spelling", async () => {
  const failure = { binding: "dictation", shortcut: "Super+Shift+F5", message: "could not register 'Super+Shift+F5'" };
  await renderFrame({ caps: { ...caps, hotkey: "Control+Alt+D" }, hotkeyFailures: [failure] });
  expect((await screen.findByTestId("hotkey-failed")).textContent).toContain("Super Shift F5 could not be set up");
  act(() => shell.emit("hotkeys-state", { failures: [] }));
  await waitFor(() => expect(document.querySelector(".titlebar-hint")?.textContent).toBe("Hold Ctrl Alt D anywhere to dictate"));
  act(() => shell.emit("hotkeys-state", { failures: [{ ...failure, shortcut: "meta+control+K" }] }));
  expect(screen.getByTestId("hotkey-failed").textContent).toContain("Super Ctrl K could not be set up");
});

test("the dictation hint names the core's shortcut, and Dictate now starts a dictation that ends by itself", async () => {
  await renderFrame({ caps: { ...caps, hotkey: "Ctrl+Alt+Space" } });
  await waitFor(() => expect(document.querySelector(".titlebar-hint")?.textContent).toBe("Hold Ctrl Alt Space anywhere to dictate"));
  const called: string[] = [];
  shell.commands.dictation_hands_free = () => void called.push("dictation_hands_free");
  shell.commands.dictation_start = () => void called.push("dictation_start");
  ctrlK();
  fireEvent.change(screen.getByRole("textbox", { name: "Search or command" }), { target: { value: "dictate" } });
  fireEvent.keyDown(screen.getByRole("dialog"), { key: "Enter" });
  await waitFor(() => expect(called).toEqual(["dictation_hands_free"]));
});
