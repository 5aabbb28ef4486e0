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

test.each([
  ["a computer without a settings panel", [] as string[], false],
  ["a computer with a sound settings panel", ["microphone"], true],
])("a captions error offers Open settings only where it can open: %s", async (_, panes, offered) => {
  shell.commands.settings_panes = () => panes;
  render(<LiveView ctx={context()} />);
  await act(async () => {});
  act(() => shell.emit("captions", { kind: "error", text: "The microphone is not available: no input device." }));
  await screen.findByTestId("live-error");
  await act(async () => {});
  expect(screen.getByTestId("live-error").textContent).toContain("The microphone is not available");
  expect(screen.queryByRole("button", { name: "Open settings" }) !== null).toBe(offered);
});
