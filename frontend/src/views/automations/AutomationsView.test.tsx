import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { vi } from "vitest";
import type { ViewContext } from "../../app/context";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import { AutomationsView } from "./AutomationsView";
import { ACTIVITY_LIMIT, addActivity } from "./rules";

let shell: FakeShell;
const saved = () => shell.calls.filter((c) => c.command === "automations_save").map((c) => c.args.rules);

function renderView(stored: unknown[] | (() => unknown), removeBg = false) {
  shell = installFakeShell();
  shell.commands.automations_list = typeof stored === "function" ? stored : () => stored;
  shell.commands.automations_save = () => null;
  const toast = vi.fn();
  const ctx = { caps: { native: { removeBg } }, toast } as unknown as ViewContext;
  render(<AutomationsView ctx={ctx} />);
  return toast;
}

const calls = { id: "r1", folder: "/home/ada/Calls", action: "transcribe", enabled: true };

test("a folder chosen in the dialog becomes a rule; every change sends the whole list", async () => {
  renderView([calls]);
  await screen.findByText("Calls");
  shell.bridge.dialog.open = vi.fn(async () => "/home/ada/Scans");
  fireEvent.click(screen.getByTestId("watch-folder"));
  await waitFor(() => expect(screen.getAllByTestId("automation-rule")).toHaveLength(2));
  const added = saved()[0] as { id: string }[];
  expect(added[1]).toEqual({ id: expect.stringMatching(/^[0-9a-z]{1,8}$/), folder: "/home/ada/Scans", action: "transcribe", enabled: true });

  const scans = screen.getAllByTestId("automation-rule")[1];
  fireEvent.change(within(scans).getByRole("combobox"), { target: { value: "searchable" } });
  fireEvent.click(within(screen.getAllByTestId("automation-rule")[0]).getByRole("checkbox"));
  expect(saved()[2]).toEqual([{ ...calls, enabled: false }, { ...added[1], action: "searchable" }]);
  expect(screen.getAllByTestId("automation-rule")).toHaveLength(2);  // unticked rules stay listed

  fireEvent.click(within(screen.getAllByTestId("automation-rule")[0]).getByRole("button", { name: "Stop watching" }));
  expect(saved()[3]).toEqual([{ ...added[1], action: "searchable" }]);

  shell.bridge.dialog.open = vi.fn(async () => null);  // cancelled
  fireEvent.click(screen.getByTestId("watch-folder"));
  await act(async () => {});
  expect(saved()).toHaveLength(4);
});

test("a failed save keeps the change on screen and says why", async () => {
  const toast = renderView([calls]);
  await screen.findByText("Calls");
  shell.commands.automations_save = () => {
    throw "the settings file is read-only";
  };
  fireEvent.click(screen.getByRole("checkbox"));
  await waitFor(() => expect(toast).toHaveBeenCalledWith("The settings file is read-only.", true, expect.anything()));
  expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(false);
});

test("the empty state marks cut-outs unavailable without them, and a failed load shows it", async () => {
  renderView(() => {
    throw "the settings could not be read";
  });
  const empty = await screen.findByTestId("automations-empty");
  expect(within(empty).getAllByRole("listitem")).toHaveLength(7);
  expect(within(empty).getByText("Screenshots → cut-outs").closest("li")?.className).toBe("unavailable");
  expect(empty.textContent).not.toContain("Spotlight");
  expect(screen.queryByText(/Voice Memos/)).toBeNull();
});

test("finished jobs appear newest first, failures marked", async () => {
  renderView([calls], true);
  await screen.findByText("Calls");
  expect(screen.getByText("Nothing processed yet.")).toBeTruthy();
  act(() => shell.emit("automation-done", { file: "/home/ada/Calls/a.wav", action: "transcribe", output: "Inbox/Transcript · a.md" }));
  act(() => shell.emit("automation-done", { file: "/home/ada/Calls/b.pdf", action: "convert", error: "could not read b.pdf" }));
  const entries = screen.getAllByTestId("activity-entry");
  expect(entries.map((e) => e.textContent)).toEqual(["b.pdfFailedcould not read b.pdf", "a.wavTranscribeInbox/Transcript · a.md"]);

  let list = addActivity([], { file: "/x/0", action: "shrink", output: "" }, 0);
  for (let i = 1; i <= ACTIVITY_LIMIT; i++) list = addActivity(list, { file: `/x/${i}`, action: "shrink", output: "" }, i);
  expect(list).toHaveLength(ACTIVITY_LIMIT);
  expect(list[0].file).toBe("/x/50");
  expect(list[list.length - 1].file).toBe("/x/1");
});

test("a folder added while the stored list is still coming in keeps the stored rules", async () => {
  let arrive: (list: unknown[]) => void = () => {};
  renderView(() => new Promise((resolve) => (arrive = resolve)));
  // nothing to add to until the stored rules are known
  for (const button of screen.getAllByTestId("watch-folder")) expect((button as HTMLButtonElement).disabled).toBe(true);
  expect(screen.queryByTestId("automations-empty")).toBeNull();
  await act(async () => arrive([calls]));
  await screen.findByText("Calls");

  // the list changes while the dialog is open: the new rule joins the list as it is then
  let answer: (folder: string) => void = () => {};
  shell.bridge.dialog.open = vi.fn(() => new Promise<string>((resolve) => (answer = resolve)));
  fireEvent.click(screen.getByTestId("watch-folder"));
  fireEvent.click(screen.getByRole("checkbox"));
  await act(async () => answer("/home/ada/Scans"));
  await waitFor(() => expect(screen.getAllByTestId("automation-rule")).toHaveLength(2));
  expect(saved().at(-1)).toEqual([{ ...calls, enabled: false }, expect.objectContaining({ folder: "/home/ada/Scans" })]);
});
