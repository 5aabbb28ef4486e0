import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { vi } from "vitest";
import type { ViewContext } from "../../app/context";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import { ToolSpace } from "./ToolSpace";
import { toolById } from "./tools";

let shell: FakeShell;
const sizes: Record<string, number> = {};

function setUp(id: string, initial: string[] = []) {
  shell = installFakeShell();
  shell.commands.file_preview = (a) =>
    (a.paths as string[]).map((path) => ({ path, name: path.split("/").pop(), bytes: sizes[path] ?? 1000, kind: "pdf" }));
  shell.commands.play_sound = () => null;
  const toast = vi.fn();
  const openNote = vi.fn();
  const close = vi.fn();
  const ctx = { toast, openNote } as unknown as ViewContext;
  render(<ToolSpace tool={toolById(id)!} initial={initial} ctx={ctx} close={close} />);
  return { toast, openNote, close };
}

/** Files added through the drop zone's "Choose file…". */
async function choose(...paths: string[]) {
  shell.bridge.dialog.open = vi.fn(async () => paths);
  fireEvent.click(screen.getByRole("button", { name: /Choose file/ }));
  await act(async () => {});
}

const hint = () => screen.getByTestId("ts-hint").textContent;
const runButton = (verb: string) => screen.getByRole("button", { name: verb }) as HTMLButtonElement;
const rows = () => [...document.querySelectorAll(".ts-file .ts-file-name")].map((e) => e.textContent);

test("merging: one file is not enough, rows reorder, the run reaches Done with the note and a sound", async () => {
  setUp("merge");
  expect(hint()).toBe("Add one or more files");
  await choose("/d/a.pdf");
  expect(runButton("Merge").disabled).toBe(true);
  expect(hint()).toBe("1 file · 1 KB · merging needs at least two");
  await choose("/d/b.pdf", "/d/a.pdf");
  expect(rows()).toEqual(["a.pdf", "b.pdf"]);
  expect(screen.getAllByTitle("Earlier")[0]).toHaveProperty("disabled", true);
  fireEvent.click(screen.getAllByTitle("Later")[0]);
  expect(rows()).toEqual(["b.pdf", "a.pdf"]);

  shell.commands.pdf_operation = () => ({ files: ["/d/b merged.pdf"], note: "2 PDFs merged" });
  fireEvent.click(runButton("Merge"));
  await screen.findByTestId("ts-done");
  expect(shell.calls.find((c) => c.command === "pdf_operation")?.args).toEqual({ op: "merge", inputs: ["/d/b.pdf", "/d/a.pdf"] });
  expect(screen.getByTestId("ts-note").textContent).toBe("Done. 2 PDFs merged");
  await waitFor(() =>
    expect(screen.getByTestId("ts-done-line").textContent).toBe("2 KB → 1 KB. The new file is next to the original."),
  );
  // the sound's command may reach the shell a moment after the Done step shows
  await waitFor(() => expect(shell.calls.find((c) => c.command === "play_sound")?.args).toEqual({ name: "Glass" }));
});

test("files of another kind are skipped with a toast; a one-file tool replaces, a several-file tool lists a file once", async () => {
  const { toast } = setUp("shrink");
  await choose("/d/1.jpg", "/d/2.jpg", "/d/3.jpeg", "/d/all.zip");
  expect(toast).toHaveBeenCalledWith("1 file skipped: not png, jpg, jpeg, heic", true);
  await choose("/d/1.jpg");
  expect(rows()).toEqual(["1.jpg", "2.jpg", "3.jpeg"]);
  expect(screen.getByText("Drop more files")).toBeTruthy();

  cleanup();
  setUp("split");
  await choose("/d/first.pdf");
  await choose("/d/second.pdf", "/d/third.pdf");
  expect(rows()).toEqual(["second.pdf"]);
  expect(screen.getByText("Drop another file to replace it")).toBeTruthy();
});

test("a required option names itself while blank, spaces included; Enter runs once it is filled", async () => {
  setUp("pages", ["/d/a.pdf"]);
  await waitFor(() => expect(rows()).toEqual(["a.pdf"]));
  fireEvent.click(screen.getByRole("button", { name: "Continue" }));
  const field = screen.getByPlaceholderText("2, 5-7");
  fireEvent.change(field, { target: { value: "   " } });
  expect(hint()).toBe("Pages to remove is needed");
  expect(runButton("Remove the pages").disabled).toBe(true);
  fireEvent.keyDown(field, { key: "Enter" });
  expect(shell.calls.some((c) => c.command === "pdf_operation")).toBe(false);

  shell.commands.pdf_operation = () => ({ files: ["/d/a edited.pdf"], note: "1 page removed" });
  fireEvent.change(field, { target: { value: "2, 5 - 7" } });
  expect(hint()).toBe("");
  fireEvent.keyDown(field, { key: "Enter" });
  await screen.findByTestId("ts-done");
  expect(shell.calls.find((c) => c.command === "pdf_operation")?.args.arg).toBe("remove:2,5-7");
});

test("a failed job goes back to its options with the error shown twice and the values kept", async () => {
  const { toast } = setUp("protect", ["/d/a.pdf"]);
  await waitFor(() => expect(rows()).toEqual(["a.pdf"]));
  fireEvent.click(screen.getByRole("button", { name: "Continue" }));
  const [pw, pw2] = document.querySelectorAll<HTMLInputElement>("input[type=password]");
  fireEvent.change(pw, { target: { value: "one" } });
  fireEvent.change(pw2, { target: { value: "two" } });
  fireEvent.click(runButton("Lock"));
  await waitFor(() => expect(toast).toHaveBeenCalledWith("The two passwords differ.", true));
  expect(screen.getByRole("alert").textContent).toBe("The two passwords differ.");
  expect(document.querySelector("[data-testid=toolspace]")?.getAttribute("data-step")).toBe("2");
  expect(pw.value).toBe("one");
  expect(shell.calls.some((c) => c.command === "pdf_operation")).toBe(false);
});

test("Done shows when the core answers: the new files are listed by name while their previews are still read", async () => {
  setUp("split", ["/d/long.pdf"]);
  await waitFor(() => expect(rows()).toEqual(["long.pdf"]));
  shell.commands.pdf_operation = () => ({ files: ["/d/long-1.pdf", "/d/long-2.pdf"], note: "2 files" });
  let answer: (v: unknown) => void = () => {};
  shell.commands.file_preview = () => new Promise((resolve) => (answer = resolve));
  fireEvent.click(screen.getByRole("button", { name: "Continue" }));
  fireEvent.click(runButton("Split"));
  await screen.findByTestId("ts-done");
  const results = () => [...document.querySelectorAll(".ts-result .ts-file-name")].map((e) => e.textContent);
  expect(results()).toEqual(["long-1.pdf", "long-2.pdf"]);
  // no "→ 0 bytes" while the sizes are unknown
  expect(screen.getByTestId("ts-done-line").textContent).toBe("The new files are next to the originals.");
  act(() => answer([{ path: "/d/long-1.pdf", name: "long-1.pdf", bytes: 400, pages: 1 }, { path: "/d/long-2.pdf", name: "long-2.pdf", bytes: 600, pages: 1 }]));
  await waitFor(() => expect(screen.getByTestId("ts-done-line").textContent).toBe("1 KB → 1 KB. The new files are next to the originals."));
});

test("compressing 2,000,000 bytes to 500,000 shows 75 % on the row and in the Done bar", async () => {
  sizes["/d/big.pdf"] = 2_000_000;
  sizes["/d/big small.pdf"] = 500_000;
  setUp("compress", ["/d/big.pdf"]);
  await waitFor(() => expect(rows()).toEqual(["big.pdf"]));
  shell.commands.pdf_operation = () => ({ files: ["/d/big small.pdf"], note: "75% smaller" });
  fireEvent.click(screen.getByRole("button", { name: "Continue" }));
  fireEvent.click(runButton("Compress"));
  await screen.findByTestId("ts-done");
  await waitFor(() => expect(screen.getByText("75% smaller", { selector: "strong" })).toBeTruthy());
  expect(screen.getByTestId("ts-done-line").textContent).toBe("2.0 MB → 500 KB, 75% smaller. The new file is next to the original.");
});

test("adding many files says which one is being looked at until they are listed", async () => {
  setUp("merge");
  let answer: (records: unknown) => void = () => {};
  shell.commands.file_preview = () => new Promise((resolve) => (answer = resolve));
  shell.bridge.dialog.open = vi.fn(async () => ["/d/a.pdf", "/d/b.pdf"]);
  fireEvent.click(screen.getByRole("button", { name: /Choose file/ }));
  await waitFor(() => expect(shell.calls.some((c) => c.command === "file_preview")).toBe(true));
  act(() => shell.emit("document-progress", { task: "preview", path: "/d/b.pdf", done: 1, total: 2 }));
  expect(screen.getByTestId("job-progress").textContent).toBe("Previewing file 2 of 2");
  await act(async () => answer(["/d/a.pdf", "/d/b.pdf"].map((path) => ({ path, name: path.slice(3), bytes: 1, kind: "pdf" }))));
  expect(rows()).toEqual(["a.pdf", "b.pdf"]);
  expect(screen.queryByTestId("job-progress")).toBeNull();
});

test("thirty results list 24 rows and say how many more there are; Another starts over with the defaults", async () => {
  setUp("split", ["/d/a.pdf"]);
  await waitFor(() => expect(rows()).toEqual(["a.pdf"]));
  const pieces = Array.from({ length: 30 }, (_, i) => `/d/a pages/a ${i + 1}.pdf`);
  shell.commands.pdf_operation = () => ({ files: pieces, note: "30 pieces" });
  fireEvent.click(screen.getByRole("button", { name: "Continue" }));
  fireEvent.click(screen.getByRole("radio", { name: /A range/ }));
  fireEvent.click(runButton("Split"));
  await screen.findByTestId("ts-done");
  expect(shell.calls.find((c) => c.command === "file_preview" && (c.args.paths as string[]).length === 24)).toBeTruthy();
  await waitFor(() => expect(document.querySelectorAll(".ts-result")).toHaveLength(24));
  expect(screen.getByText("…and 6 more, in the same folder.")).toBeTruthy();

  fireEvent.click(screen.getByRole("button", { name: "Another" }));
  expect(rows()).toEqual([]);
  await choose("/d/b.pdf");
  fireEvent.click(screen.getByRole("button", { name: "Continue" }));
  expect(screen.getByRole("radio", { name: /Every page/ }).getAttribute("aria-checked")).toBe("true");
});

test("Escape closes the workspace except while it works; the close button is disabled then", async () => {
  const { close } = setUp("merge", ["/d/a.pdf", "/d/b.pdf"]);
  await waitFor(() => expect(rows()).toHaveLength(2));
  let finish!: (v: unknown) => void;
  shell.commands.pdf_operation = () => new Promise((r) => (finish = r));
  fireEvent.click(runButton("Merge"));
  await screen.findByTestId("ts-working");
  fireEvent.keyDown(window, { key: "Escape" });
  expect(close).not.toHaveBeenCalled();
  expect(screen.getByTitle("Back to all tools (Esc)")).toHaveProperty("disabled", true);
  await act(async () => finish({ files: ["/d/m.pdf"], note: "merged" }));
  await screen.findByTestId("ts-done");
  fireEvent.keyDown(window, { key: "Escape" });
  expect(close).toHaveBeenCalledTimes(1);
});

test("a Markdown result goes to Notes: its text read, an Inbox note made and opened", async () => {
  const { toast, openNote } = setUp("any-md", ["/d/a.pdf"]);
  await waitFor(() => expect(rows()).toEqual(["a.pdf"]));
  shell.commands.convert_files = () => ({ files: ["/d/a.md"], target: "md", note: "1 document converted" });
  shell.commands.file_preview = () => {
    throw new Error("no previews");
  };
  shell.commands.read_text = () => "# A\n\ntext";
  shell.commands.notes_create = (a) => ({ rel: `Inbox/${a.title}.md`, title: a.title });
  fireEvent.click(runButton("Extract the text"));
  await screen.findByTestId("ts-done");
  fireEvent.click(screen.getByRole("button", { name: "To Notes" }));
  await waitFor(() => expect(openNote).toHaveBeenCalledWith("Inbox/a.md"));
  expect(shell.calls.find((c) => c.command === "notes_create")?.args).toEqual({ folder: "Inbox", title: "a", body: "# A\n\ntext" });
  expect(toast).toHaveBeenCalledWith("Saved to Notes");
});

test("an extraction shows its rows in a table instead of result rows", async () => {
  setUp("table", ["/d/prices.png"]);
  await waitFor(() => expect(rows()).toEqual(["prices.png"]));
  shell.commands.extract_data = () => ({
    file: "/d/prices.csv", rows: 2, header: ["Item", "Price"], preview: [["Tea", "2.50"], ["Cake", "3.10"]], note: "2 rows",
  });
  fireEvent.click(runButton("Extract the table"));
  await screen.findByTestId("ts-extraction");
  expect(screen.getByText("2 rows")).toBeTruthy();
  expect([...document.querySelectorAll(".ts-table tr")].map((r) => r.textContent)).toEqual(["ItemPrice", "Tea2.50", "Cake3.10"]);
  shell.commands.reveal_path = () => null;
  fireEvent.click(screen.getByRole("button", { name: "Show CSV" }));
  await waitFor(() => expect(shell.calls.find((c) => c.command === "reveal_path")?.args).toEqual({ path: "/d/prices.csv" }));
});

test("a statement's amounts that disagree with their balances are marked, and the note says so", async () => {
  setUp("statement", ["/d/nov.png"]);
  await waitFor(() => expect(rows()).toEqual(["nov.png"]));
  const note = "3 transactions, movements sum to 1790.42; 1 amount disagrees with its balance";
  shell.commands.extract_data = () => ({
    file: "/d/nov.csv", mode: "statement", rows: 3, header: ["Date", "Description", "Amount", "Balance"],
    preview: [["2026-11-03", "Bakery", "-4.20", "980.10"], ["2026-11-05", "Chemist", "9.38", "970.72"], ["2026-11-09", "Wages", "1785.00", "2755.72"]],
    note, disagreeing: [2],
  });
  fireEvent.click(runButton("Extract the transactions"));
  await screen.findByTestId("ts-extraction");
  expect(screen.getByTestId("ts-note").textContent).toBe(`Done. ${note}`);
  const marked = [...document.querySelectorAll(".ts-table tbody tr")].map((r) => r.classList.contains("ts-disagrees"));
  expect(marked).toEqual([false, true, false]);
  expect(screen.getByTestId("ts-disagreeing").textContent).toMatch(/not the change in their balance/);
});

test("a statement's unread row and a contradicted balance are marked, and each is said why", async () => {
  setUp("statement", ["/d/mar.jpg"]);
  await waitFor(() => expect(rows()).toEqual(["mar.jpg"]));
  const note =
    "3 transactions, movements sum to -58.45; 1 without amount or balance (row 2); 1 balance disagrees with the statement's balance line";
  shell.commands.extract_data = () => ({
    file: "/d/mar.csv", mode: "statement", rows: 3, header: ["Date", "Description", "Amount", "Balance"],
    preview: [["2026-03-03", "Grocer", "-46.45", "953.55"], ["2026-03-05", "Salary 1;1OO.OO", "", ""], ["2026-03-07", "Bookshop", "-12.00", "4053.55"]],
    note, disagreeing: [3], unread: [2],
  });
  fireEvent.click(runButton("Extract the transactions"));
  await screen.findByTestId("ts-extraction");
  expect(screen.getByTestId("ts-note").textContent).toBe(`Done. ${note}`);
  const marked = [...document.querySelectorAll(".ts-table tbody tr")].map((r) => [r.classList.contains("ts-disagrees"), r.getAttribute("title")]);
  expect(marked).toEqual([
    [false, null],
    [true, "This row's amounts could not be read: the balances after it are not checked"],
    [true, "This amount disagrees with the balances"],
  ]);
  expect(screen.getByTestId("ts-unread").textContent).toMatch(/could not be read/);
  expect(screen.getByTestId("ts-disagreeing")).toBeTruthy();
});

test("a statement's dates that could be either way round are marked as such", async () => {
  setUp("statement", ["/d/p1.jpg"]);
  await waitFor(() => expect(rows()).toEqual(["p1.jpg"]));
  shell.commands.extract_data = () => ({
    file: "/d/p1.csv", mode: "statement", rows: 2, header: ["Date", "Description", "Amount", "Balance"],
    preview: [["2026-04-03", "Grocer", "-46.45", "953.55"], ["2026-03-13", "Bookshop", "-12.00", "941.55"]],
    note: "2 transactions, movements sum to -58.45; 1 date could be day first or month first (row 1)", guessed: [1],
  });
  fireEvent.click(runButton("Extract the transactions"));
  await screen.findByTestId("ts-extraction");
  const marked = [...document.querySelectorAll(".ts-table tbody tr")].map((r) => r.getAttribute("title"));
  expect(marked).toEqual(["This date could be day first or month first: nothing on the statement shows which", null]);
  expect(screen.getByTestId("ts-guessed").textContent).toMatch(/day first or month first/);
});

test("a long statement's flagged rows past the preview are named by their row in the file", async () => {
  setUp("statement", ["/d/year.pdf"]);
  await waitFor(() => expect(rows()).toEqual(["year.pdf"]));
  const preview = Array.from({ length: 12 }, (_, i) => [`2026-01-${String(i + 1).padStart(2, "0")}`, `Shop ${i + 1}`, "-1.00", "100.00"]);
  shell.commands.extract_data = () => ({
    file: "/d/year.csv", mode: "statement", rows: 32, header: ["Date", "Description", "Amount", "Balance"], preview,
    note: "32 transactions, movements sum to -32.00; 3 amounts disagree with their balances", disagreeing: [2, 14, 31], unread: [20],
  });
  fireEvent.click(runButton("Extract the transactions"));
  await screen.findByTestId("ts-extraction");
  const marked = [...document.querySelectorAll(".ts-table tbody tr")].map((r) => r.classList.contains("ts-disagrees"));
  expect(marked).toEqual(preview.map((_, i) => i === 1));
  expect(screen.getByTestId("ts-further").textContent).toBe(
    "Rows 14, 20 and 31 of the file, past those shown here, are marked too: check them in the CSV.");
});

test("a receipt whose total is a guess is marked as one", async () => {
  setUp("receipts", ["/d/korn.png", "/d/huber.png"]);
  await waitFor(() => expect(rows()).toEqual(["korn.png", "huber.png"]));
  shell.commands.extract_data = () => ({
    file: "/d/receipts.csv", mode: "receipts", rows: 2, header: ["File", "Vendor", "Date", "Total", "Tax", "Currency", "Number"],
    preview: [["korn.png", "Korn", "2026-02-14", "16.65", "", "EUR", ""], ["huber.png", "Huber", "2026-02-14", "13.45", "", "EUR", ""]],
    note: "2 documents, totals add up to 30.10; 1 total is a guess: no total line was read", guessed: [2],
  });
  fireEvent.click(runButton("Read the receipts"));
  await screen.findByTestId("ts-extraction");
  const marked = [...document.querySelectorAll(".ts-table tbody tr")].map((r) => r.classList.contains("ts-disagrees"));
  expect(marked).toEqual([false, true]);
  expect(screen.getByTestId("ts-guessed").textContent).toMatch(/are guesses/);
  expect(screen.queryByText("Check the numbers before you rely on them.")).toBeNull();
});

test("a job that goes page by page shows which page it is at, up to the last", async () => {
  setUp("pdf-images", ["/d/a.pdf"]);
  await waitFor(() => expect(rows()).toEqual(["a.pdf"]));
  let finish!: (v: unknown) => void;
  shell.commands.convert_files = () => new Promise((r) => (finish = r));
  fireEvent.click(screen.getByRole("button", { name: "Continue" }));
  fireEvent.click(runButton("Render the pages"));
  await screen.findByTestId("ts-working");
  act(() => shell.emit("document-progress", { task: "preview", path: "/d/a.pdf", done: 0, total: 2 }));
  expect(screen.queryByTestId("job-progress")).toBeNull();
  act(() => shell.emit("document-progress", { task: "render", path: "/d/a.pdf", done: 2, total: 300 }));
  expect(screen.getByTestId("job-progress").textContent).toBe("Rendering page 3 of 300");
  act(() => shell.emit("document-progress", { task: "render", path: "/d/a.pdf", done: 300, total: 300 }));
  expect(screen.getByTestId("job-progress").textContent).toBe("Rendering page 300 of 300");
  await act(async () => finish({ files: ["/d/a-001.png"], target: "png", note: "300 pages rendered" }));
  await screen.findByTestId("ts-done");
});
