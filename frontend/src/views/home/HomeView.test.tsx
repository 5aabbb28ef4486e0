import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { ViewContext } from "../../app/context";
import type { Reader } from "../../lib/reader";

const idleReader: Reader = { state: null, start: async () => {}, stop: () => {}, toggle: () => {} };
import { shortcutCaps } from "../../components";
import type { Caps, Pack } from "../../lib/contract";
import { shippedPacks } from "../../test/catalogue";
import { installFakeShell } from "../../test/fakeShell";
import { greeting, timeOfDay } from "./greeting";
import { HomeView } from "./HomeView";

test.each([
  [5, "Good morning", "night"],
  [11, "Good morning", "day"],
  [21, "Good evening", "evening"],
  [17, "Good afternoon", "day"],
  [23, "Good evening", "night"],
])("at %i:30 the greeting is %s and the mood %s", (hour, text, mood) => {
  expect([greeting(hour), timeOfDay(hour)]).toEqual([text, mood]);
});

const tierC: Caps = {
  app_version: "0.1.0",
  hardware: { arch: "x86_64", tier: "C", memory_gb: 32 },
  native: { sttOnDevice: true, tts: true, ocr: false, pdf: false, removeBg: false, foundationModels: false, macos: "Debian GNU/Linux 12 (bookworm)" },
  vault: "/home/ada/Harlum Vault",
  hotkey: "Alt+Shift+Space",
};

function context(over: Partial<ViewContext>): ViewContext {
  return {
    caps: null,
    packs: [],
    progress: {},
    install: vi.fn(async () => {}),
    remove: vi.fn(async () => {}),
    cancel: vi.fn(async () => {}),
    reload: vi.fn(async () => {}),
    toast: vi.fn(),
    setView: vi.fn(),
    reloadCaps: vi.fn(async () => {}),
    reader: idleReader,
    openNote: vi.fn(),
    openRel: null,
    setOpenRel: vi.fn(),
    ...over,
  };
}

const tileStatus = (title: string) =>
  document.querySelector(`[data-tile="${title}"]`)!.lastElementChild!.textContent!.trim();

test("tiles show readiness from the capabilities, and a model link fetches the engine with the model", async () => {
  const shell = installFakeShell();
  shell.commands.home_stats = () => ({ dictations: 9, words: 1200, words_today: 1234, notes: 3, packs_mb: 0, engine_loaded: false });
  shell.commands.notes_list = () => [];
  shell.commands.home_recent = () => [];
  const packs: Pack[] = shippedPacks();
  // with reduced motion the figures jump to their value
  vi.stubGlobal("matchMedia", (q: string) => ({ matches: q.includes("reduce") }));

  const { rerender } = render(<HomeView ctx={context({ packs })} />);
  // without capabilities every test fails: recommended sizes, or "needs a model"
  expect(tileStatus("Chat")).toBe("1.2 GB");
  expect(tileStatus("Record screen")).toBe("needs a model");
  expect(tileStatus("Notes")).toBe("needs a model");
  // until the capabilities name it, the shortcut shown is the core's default
  expect(document.querySelector(".keycap")!.textContent).toBe(shortcutCaps("Ctrl+Alt+Space"));

  const ctx = context({ packs, caps: tierC });
  rerender(<HomeView ctx={ctx} />);
  expect(tileStatus("Record screen")).toBe("built in");
  expect(tileStatus("Dictation")).toBe("built in");
  // no cut-outs here, so no pack to offer: no download button, and ready once every photo tool has its model
  expect(tileStatus("Photo")).toBe("needs a model");
  expect(document.querySelector('[data-tile="Photo"] button')).toBeNull();
  const photoPacks = packs.filter((p) => p.kind === "model" && p.capabilities?.includes("photo")).map((p) => p.id);
  expect(photoPacks.length).toBeGreaterThan(1);
  const withPhoto = (ids: string[]) => packs.map((p) => (ids.includes(p.id) ? { ...p, installed: true } : p));
  rerender(<HomeView ctx={context({ packs: withPhoto(photoPacks.slice(1)), caps: tierC })} />);
  expect(tileStatus("Photo")).toBe("needs a model");
  rerender(<HomeView ctx={context({ packs: withPhoto(photoPacks), caps: tierC })} />);
  expect(tileStatus("Photo")).toBe("ready");
  rerender(<HomeView ctx={ctx} />);
  expect(tileStatus("Chat")).toBe("2.6 GB");
  fireEvent.click(screen.getByText("2.6 GB"));
  expect(vi.mocked(ctx.install).mock.calls.map((c) => c[0])).toEqual(["engine.llama", "model.qwen35-4b"]);
  expect(ctx.setView).not.toHaveBeenCalled();

  fireEvent.click(document.querySelector('[data-tile="Record screen"]')!);
  expect(ctx.setView).toHaveBeenCalledWith("studio");
  expect(sessionStorage.getItem("studio_tab")).toBe("record");

  const stats = screen.getByTestId("home-stats");
  await waitFor(() => expect(stats.querySelector('[data-stat="notes"]')!.textContent).toBe("3"));
  expect(stats.textContent).toContain("32 GB · x86_64");
  expect(stats.textContent).toContain("Debian GNU/Linux 12 (bookworm) · idle");
  expect(stats.textContent).toContain("Alt Shift Space");
});

afterEach(() => vi.unstubAllGlobals());

test("recent items replace recent notes; a note opens, a file is revealed", async () => {
  const shell = installFakeShell();
  shell.commands.home_stats = () => {
    throw "no figures";
  };
  shell.commands.notes_list = () => [{ rel: "Inbox/a.md", title: "A note", preview: "", modified: 1_700_000_000 }];
  let recent: unknown[] = [];
  shell.commands.home_recent = () => recent;
  shell.commands.reveal_path = () => null;
  const ctx = context({});

  const first = render(<HomeView ctx={ctx} />);
  await screen.findByText("Recent notes");
  expect(screen.getByTestId("recent-notes").textContent).toContain("—");
  first.unmount();

  recent = [
    { kind: "recording", title: "Standup", path: "/v/Recordings/Standup.wav", when: 1_700_000_100 },
    { kind: "note", title: "A note", rel: "Inbox/a.md", when: 1_700_000_000, preview: "" },
  ];
  render(<HomeView ctx={ctx} />);
  await screen.findByText("Pick up where you left off");
  expect(screen.queryByText("Recent notes")).toBeNull();
  fireEvent.click(screen.getByTitle("Inbox/a.md"));
  expect(ctx.openNote).toHaveBeenCalledWith("Inbox/a.md");
  fireEvent.click(screen.getByTitle("/v/Recordings/Standup.wav"));
  await waitFor(() => expect(shell.calls.some((c) => c.command === "reveal_path")).toBe(true));
  // the preview command is not there: no thumbnails, and no error shown
  expect(shell.calls.find((c) => c.command === "file_preview")?.args).toEqual({ paths: ["/v/Recordings/Standup.wav"] });
  expect(ctx.toast).not.toHaveBeenCalled();
});
