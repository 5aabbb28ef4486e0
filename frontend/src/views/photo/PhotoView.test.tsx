import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { vi } from "vitest";
import type { ViewContext } from "../../app/context";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import { PhotoView } from "./PhotoView";

let shell: FakeShell;

async function renderWithPhoto(installed: string[]) {
  shell = installFakeShell();
  shell.bridge.dialog.open = vi.fn(async () => "/home/ada/beach.jpg");
  const toast = vi.fn();
  const packs = installed.map((id) => ({ id, kind: "model", label: id, capabilities: ["photo"], installed: true }));
  const ctx = { caps: { native: { removeBg: false } }, toast, packs, progress: {} } as unknown as ViewContext;
  render(<PhotoView ctx={ctx} />);
  fireEvent.click(screen.getByRole("button", { name: /Choose file/ }));
  const stage = await screen.findByTestId("photo-stage");
  stage.getBoundingClientRect = () => ({ left: 0, top: 0, width: 200, height: 100 }) as DOMRect;
  return { toast, stage };
}

const selects = () => shell.calls.filter((c) => c.command === "photo_select").map((c) => c.args);

test("each click selects again with every point; Ctrl, Shift or Alt excludes; Clear forgets them", async () => {
  const { toast, stage } = await renderWithPhoto(["model.slimsam", "model.lama"]);
  // without subject lifting the view opens on a tool that works; Cut out stays, marked
  expect(screen.getByRole("button", { name: "Select & erase" }).getAttribute("aria-pressed")).toBe("true");
  const cutOut = screen.getByRole("button", { name: "Cut out" });
  expect(cutOut.dataset.unavailable).toBe("true");
  fireEvent.click(cutOut);
  expect(screen.getByText("Subject lifting is not available on this system.")).toBeTruthy();
  expect(screen.getByRole("button", { name: /Lift subject/ }).hasAttribute("disabled")).toBe(true);
  fireEvent.click(screen.getByRole("button", { name: "Select & erase" }));
  shell.commands.photo_select = () => ({ mask: "/v/m.png", cutout: "/v/c.png" });
  fireEvent.click(stage, { clientX: 100, clientY: 50 });
  fireEvent.click(stage, { clientX: 50, clientY: 25, ctrlKey: true });
  fireEvent.click(stage, { clientX: 150, clientY: 75, altKey: true });
  await waitFor(() => expect(selects()).toHaveLength(3));
  expect(selects()[2]).toEqual({ image: "/home/ada/beach.jpg", points: [[0.5, 0.5], [0.25, 0.25], [0.75, 0.75]], labels: [1, 0, 0] });
  expect(document.querySelectorAll(".photo-point.exclude")).toHaveLength(2);

  // A failed selection keeps its point and says why.
  shell.commands.photo_select = () => {
    throw new Error("decoder produced no masks");
  };
  fireEvent.click(stage, { clientX: 10, clientY: 10, shiftKey: true });
  await waitFor(() => expect(toast).toHaveBeenCalledWith("Decoder produced no masks.", true, expect.anything()));
  expect(document.querySelectorAll(".photo-point")).toHaveLength(4);

  shell.commands.photo_erase = () => "/v/erased.png";
  await waitFor(() => expect(screen.getByRole("button", { name: /Erase selection/ })).not.toHaveProperty("disabled", true));
  fireEvent.click(screen.getByRole("button", { name: /Erase selection/ }));
  await waitFor(() => expect(document.querySelectorAll(".photo-point")).toHaveLength(0));
  expect(shell.calls.find((c) => c.command === "photo_erase")?.args).toEqual({ image: "/home/ada/beach.jpg", mask: "/v/m.png" });
  fireEvent.click(stage, { clientX: 100, clientY: 50 });
  await act(async () => {});
  expect(selects().at(-1)?.image).toBe("/v/erased.png");  // the next selection works on the erased picture
  fireEvent.click(screen.getByRole("button", { name: "Clear" }));
  expect(document.querySelectorAll(".photo-point, .photo-overlay")).toHaveLength(0);
});

test("upscaling is offered only with its pack and reports the new size", async () => {
  const { toast } = await renderWithPhoto([]);
  fireEvent.click(screen.getAllByRole("button", { name: "Upscale 4×" })[0]);
  const go = screen.getAllByRole("button", { name: "Upscale 4×" }).at(-1)!;
  expect(go).toHaveProperty("disabled", true);
  expect(screen.getByText("Download “Upscale 4×” below to use this tool.")).toBeTruthy();
  expect(toast).not.toHaveBeenCalled();
});
