import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ViewContext } from "../../app/context";
import type { HistoryEntry } from "../../lib/contract";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import { HistoryView } from "./HistoryView";
import { engineLabel, filterEntries, historySummary } from "./logic";

const entry = (ts: number, text: string, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  ts,
  text,
  engine: "apple",
  pasted: false,
  seconds: 2.25,
  cleaned: false,
  ...extra,
});

test.each([
  ["PAY", ["Send the repayment", "Payroll runs Friday"]],
  ["", ["Send the repayment", "Payroll runs Friday", "lunch at noon"]],
  ["NOON.", []],
])("filter %j", (query, texts) => {
  const all = [entry(3, "Send the repayment"), entry(2, "Payroll runs Friday"), entry(1, "lunch at noon")];
  expect(filterEntries(all, query).map((e) => e.text)).toEqual(texts);
});

test.each([
  ["apple", "built-in"],
  ["model.parakeet", "Parakeet"],
  ["py-stt:org/whisper", "Whisper (GPU)"],
  ["model.gone", "model.gone"],
])("a line heard by %s names %j", (engine, label) => {
  const packs = [
    { id: "model.parakeet", label: "Parakeet" },
    { id: "mlx.whisper", label: "Whisper", repo: "org/whisper" },
  ];
  expect(engineLabel(engine, packs)).toBe(label);
});

test("the header counts every loaded entry and its words with digit grouping", () => {
  const many = Array.from({ length: 500 }, (_, i) => entry(i, "one two three four five six seven eight nine ten"));
  expect(historySummary(many, "en-US")).toBe("500 dictations · 5,000 words · stored only on this computer.");
  expect(historySummary([], "en-US")).toBe("0 dictations · 0 words · stored only on this computer.");
  expect(historySummary([entry(0, "hello")], "en-US")).toBe("1 dictation · 1 word · stored only on this computer.");
});

function ctx(toast = vi.fn()): ViewContext {
  return { toast, setView: vi.fn(), openNote: vi.fn() } as unknown as ViewContext;
}

test("the view asks for 500, filters without changing the counts, adds to today's note and clears after asking", async () => {
  const shell: FakeShell = installFakeShell();
  let stored = Array.from({ length: 700 }, (_, i) => entry(10_000 - i, i % 2 ? `Payroll item ${i}` : `note ${i}`, { pasted: i === 0, cleaned: i === 0 }));
  shell.commands.history_list = (args) => stored.slice(0, Number(args.limit));
  shell.commands.history_clear = () => {
    stored = [];
    return null;
  };
  shell.commands.notes_daily = () => ({ rel: "Daily/2026-12-14.md" });
  shell.commands.notes_append = () => null;
  const toast = vi.fn();
  render(<HistoryView ctx={ctx(toast)} />);
  // Role queries look at every element of the page; with a thousand row buttons they are asked
  // within the part that holds the control.
  const tools = () => within(document.querySelector<HTMLElement>(".history-tools")!);

  await waitFor(() => expect(screen.getAllByTestId("history-row")).toHaveLength(500));
  expect(shell.calls.find((c) => c.command === "history_list")?.args).toEqual({ limit: 500 });
  expect(screen.getByTestId("history-summary").textContent).toMatch(/^500 dictations · 1,250 words/);
  expect(screen.getAllByTestId("history-row")[0].textContent).toContain("· 2.3s");

  fireEvent.change(tools().getByRole("searchbox", { name: "Search" }), { target: { value: "PAY" } });
  expect(screen.getAllByTestId("history-row")).toHaveLength(250);
  expect(screen.getByTestId("history-summary").textContent).toMatch(/^500 dictations/);

  fireEvent.click(within(screen.getAllByTestId("history-row")[0]).getByRole("button", { name: "Add to today's note" }));
  await waitFor(() => expect(toast).toHaveBeenCalledWith("Added to today's note"));
  expect(shell.calls.find((c) => c.command === "notes_append")?.args).toEqual({ rel: "Daily/2026-12-14.md", text: "- Payroll item 1" });

  const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
  fireEvent.click(tools().getByRole("button", { name: "Clear" }));
  expect(shell.calls.some((c) => c.command === "history_clear")).toBe(false);
  await act(async () => fireEvent.click(tools().getByRole("button", { name: "Clear" })));
  await waitFor(() => expect(screen.getByText("Nothing here yet.")).toBeTruthy());
  expect(confirm).toHaveBeenCalledWith("Delete all dictation history?");
  expect(screen.getByTestId("history-summary").textContent).toMatch(/^0 dictations/);
  confirm.mockRestore();
});
