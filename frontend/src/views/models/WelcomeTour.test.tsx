import { fireEvent, render, screen } from "@testing-library/react";
import type { PackProgress } from "../../lib/contract";
import type { ViewContext } from "../../app/context";
import type { Reader } from "../../lib/reader";

const idleReader: Reader = { state: null, start: async () => {}, stop: () => {}, toggle: () => {} };
import type { HardwareAdvice } from "../../lib/contract";
import { fixturePack } from "../../test/catalogue";
import { installFakeShell } from "../../test/fakeShell";
import { packsToFetch } from "./tour";
import { WelcomeTour } from "./WelcomeTour";

const group = (capability: string, recommended: HardwareAdvice["groups"][number]["recommended"]) => ({
  capability,
  label: capability,
  does: "",
  recommended,
  comfortable: [],
  slow: [],
  too_big: [],
});

const advice = (groups: HardwareAdvice["groups"]): HardwareAdvice => ({
  hardware: { chip: "Test CPU", memory_gb: 16, cores: 8, tier: "B", apple_silicon: false },
  disk: { free_bytes: 1e11, packs_mb: 0 },
  summary: "A machine for tests.",
  groups,
  notes: [],
  comfortable_ceiling_mb: 4000,
});

test("the packs to fetch follow the picks, and their total reads in GB from 1,000 MB", () => {
  const a = advice([
    group("dictation", { id: "model.d", label: "D", size_mb: 460, installed: false }),
    group("tts", null),
    group("chat", { id: "model.c", label: "C", size_mb: 1222, installed: false }),
    group("translate", { id: "model.c", label: "C", size_mb: 1222, installed: false }),
  ]);
  expect(packsToFetch(a, ["dictation"]).map((f) => f.id)).toEqual(["model.d"]);
  expect(packsToFetch(a, ["read"])).toEqual([]);
  expect(packsToFetch(a, ["notes", "dictation"]).map((f) => f.id)).toEqual(["model.d", "model.c"]);
  expect(packsToFetch(null, ["dictation"])).toEqual([]);
});

test("the last step offers what was picked, fetches engine and model, and finishes", async () => {
  const shell = installFakeShell();
  shell.commands.hardware_advice = () =>
    advice([group("dictation", { id: "model.d", label: "D", size_mb: 1222, installed: false })]);
  shell.commands.accessibility_trusted = () => true;
  shell.commands.play_sound = () => null;
  const install = vi.fn(async (_id: string) => {});
  const toast = vi.fn();
  const onDone = vi.fn();
  const ctx = {
    caps: null,
    packs: [fixturePack({ id: "engine.e", kind: "engine" }), fixturePack({ id: "model.d", engine: "engine.e" })],
    progress: {},
    install,
    toast,
    reader: idleReader,
  } as unknown as ViewContext;
  render(<WelcomeTour ctx={ctx} onDone={onDone} />);
  const next = () => fireEvent.click(screen.getByTestId("tour-continue"));

  next();
  expect(await screen.findByText("A machine for tests.")).toBeTruthy();
  next();
  expect(await screen.findByText("Ready")).toBeTruthy();
  next();
  const summary = screen.getByTestId("tour-summary");
  expect(summary.textContent).toContain("1 model ready to fetch");
  expect(summary.textContent).toContain("1.2 GB for what you picked.");

  fireEvent.click(screen.getByText("Back"));
  fireEvent.click(screen.getByText("Back"));
  fireEvent.click(screen.getByText("Back"));
  fireEvent.click(screen.getByText("Dictate anywhere"));
  for (let i = 0; i < 3; i++) next();
  expect(screen.getByTestId("tour-summary").textContent).toContain("Set up.");
  expect(screen.getByTestId("tour-summary").textContent).toContain("Everything you picked is already built into this system.");

  for (let i = 0; i < 3; i++) fireEvent.click(screen.getByText("Back"));
  fireEvent.click(screen.getByText("Dictate anywhere"));
  for (let i = 0; i < 3; i++) next();
  fireEvent.click(screen.getByText("Download them now"));
  expect(install.mock.calls.map((c) => c[0])).toEqual(["engine.e", "model.d"]);
  expect(toast).toHaveBeenCalledWith("Downloading in the background. You can start straight away.");
  expect(screen.getByTestId("tour-summary").textContent).toContain("Your models are downloading in the background.");
  expect(shell.calls.filter((c) => c.command === "play_sound").map((c) => c.args.name)).toEqual(["Tink", "Tink", "Glass"]);

  fireEvent.click(screen.getByTestId("first-run-done"));
  expect(onDone).toHaveBeenCalled();
});

test.each([
  ["every download failed", { "engine.e": "error", "model.d": "error" }, "failed", "The downloads failed.", /^Could not reach 127\.0\.0\.1:1: no connection\. Try again in Models/],
  ["one of two failed", { "engine.e": "installed", "model.d": "error" }, "failed", "1 of 2 downloads failed.", /Try again in Models/],
  ["both still running", { "engine.e": "downloading", "model.d": "starting" }, "done", "Set up.", /^Your models are downloading in the background\.$/],
])("after Download them now the summary tells how the downloads went: %s", async (_, phases, mark, heading, line) => {
  const shell = installFakeShell();
  shell.commands.hardware_advice = () => advice([group("dictation", { id: "model.d", label: "D", size_mb: 460, installed: false })]);
  shell.commands.accessibility_trusted = () => true;
  shell.commands.play_sound = () => null;
  const onDone = vi.fn();
  const setView = vi.fn();
  const dismissToast = vi.fn();
  const base = {
    caps: null,
    packs: [fixturePack({ id: "engine.e", kind: "engine" }), fixturePack({ id: "model.d", engine: "engine.e" })],
    progress: {} as Record<string, PackProgress>,
    install: async () => {},
    // the serial of the toast that promised background downloads
    toast: () => 7,
    dismissToast,
    setView,
    reader: idleReader,
  };
  const view = render(<WelcomeTour ctx={base as unknown as ViewContext} onDone={onDone} />);
  for (let i = 0; i < 3; i++) fireEvent.click(screen.getByTestId("tour-continue"));
  await screen.findByText("Download them now");
  fireEvent.click(screen.getByText("Download them now"));
  const progress = Object.fromEntries(
    Object.entries(phases).map(([id, phase]) => [
      id,
      { id, downloaded: 0, total: 0, phase, error: phase === "error" ? "could not reach 127.0.0.1:1: no connection" : undefined },
    ]),
  ) as Record<string, PackProgress>;
  const packs = base.packs.map((p) => ({ ...p, installed: progress[p.id]?.phase === "installed" }));
  view.rerender(<WelcomeTour ctx={{ ...base, packs, progress } as unknown as ViewContext} onDone={onDone} />);
  const summary = screen.getByTestId("tour-summary");
  expect(summary.querySelector("h2")!.textContent).toBe(heading);
  // no success tick above a failure
  expect(screen.getByTestId("tour-mark").dataset.mark).toBe(mark);
  expect(screen.getByTestId("tour-outcome").textContent).toMatch(line);
  // a failure takes down the toast that promised downloads in the background
  expect(dismissToast.mock.calls).toEqual(mark === "failed" ? [[7]] : []);
  const open = screen.queryByTestId("tour-open-models");
  expect(!!open).toBe(heading !== "Set up.");
  if (open) {
    fireEvent.click(open);
    expect(onDone).toHaveBeenCalled();
    expect(setView).toHaveBeenCalledWith("models");
  }
});
