import { render, screen } from "@testing-library/react";
import { act } from "react";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import type { ViewContext } from "../../app/context";
import type { Caps } from "../../lib/contract";
import { LiveView } from "./LiveView";

let shell: FakeShell;

const context = () =>
  ({
    caps: { native: { dictationEnabled: true, sttLocaleIds: [] } } as unknown as Caps, packs: [], progress: {},
    install: async () => {}, remove: async () => {}, cancel: async () => {}, reload: async () => {}, toast: () => {},
    setView: () => {}, reloadCaps: async () => {}, reader: { state: null, start: async () => {}, stop: () => {}, toggle: () => {} },
    openNote: () => {}, openRel: null, setOpenRel: () => {},
  }) satisfies ViewContext;

beforeEach(() => {
  shell = installFakeShell();
});

const ALL_PANES = ["microphone", "speech", "screen", "dictation"];

test.each([
  ["no microphone, on a computer without a settings panel", [] as string[], "microphone", null],
  ["no microphone, with a sound settings panel", ALL_PANES, "microphone", "microphone"],
  ["no sound server: no settings can start one", ALL_PANES, "sound_server", null],
  // the words name a microphone, but only what the core said is missing decides
  ["nothing named as missing", ALL_PANES, undefined, "speech"],
])("a captions error offers Open settings only where it can mend it: %s", async (_, panes, missing, pane) => {
  shell.commands.settings_panes = () => panes;
  const opened: unknown[] = [];
  shell.commands.open_settings_pane = (args: unknown) => {
    opened.push((args as { pane: string }).pane);
    return null;
  };
  render(<LiveView ctx={context()} />);
  await act(async () => {});
  act(() => shell.emit("captions", { kind: "error", text: "The microphone is not available: no input device.", missing }));
  await screen.findByTestId("live-error");
  await act(async () => {});
  expect(screen.getByTestId("live-error").textContent).toContain("The microphone is not available");
  const button = screen.queryByRole("button", { name: "Open settings" });
  expect(button !== null).toBe(pane !== null);
  if (button) {
    await act(async () => button.click());
    expect(opened).toEqual([pane]);
  }
});
