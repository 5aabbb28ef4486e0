import { fireEvent, render, screen } from "@testing-library/react";
import type { ViewContext } from "../../app/context";
import type { Reader } from "../../app/reader";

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
