import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { vi } from "vitest";
import type { ViewContext } from "../../app/context";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import { DocumentsView } from "./DocumentsView";
import { ToolArt } from "./ToolArt";
import { documentTools } from "./tools";

let shell: FakeShell;

function setUp() {
  shell = installFakeShell();
  shell.commands.file_preview = (a) => (a.paths as string[]).map((path) => ({ path, name: path.split("/").pop(), bytes: 1000 }));
  const toast = vi.fn();
  const openNote = vi.fn();
  render(<DocumentsView ctx={{ toast, openNote } as unknown as ViewContext} />);
  return { toast, openNote };
}

async function drop(...paths: string[]) {
  shell.bridge.dialog.open = vi.fn(async () => paths);
  fireEvent.click(screen.getByRole("button", { name: /Choose file/ }));
  await act(async () => {});
}

const cards = () => [...document.querySelectorAll<HTMLElement>(".tool-card")].map((c) => c.dataset.tool);
const groups = () => [...document.querySelectorAll(".tool-group")].map((g) => g.id);
const workspace = () => document.querySelector<HTMLElement>("[data-testid=toolspace]");

test("the hub shows every group; a PDF and a PNG leave the four tools that take both and open none", async () => {
  setUp();
  expect(groups()).toEqual(["group-convert", "group-pdf", "group-extract"]);
  expect(cards()).toEqual(documentTools.map((t) => t.id));
  await drop("/d/scan.pdf", "/d/photo.png");
  expect(cards()).toEqual(["any-md", "statement", "receipts", "table"]);
  expect(groups()).toEqual(["group-convert", "group-extract"]);
  expect(screen.getByText("4 jobs take these files")).toBeTruthy();
  expect(screen.getByText("2 files ready. Pick a job below.")).toBeTruthy();
  expect(screen.getByText("scan.pdf · photo.png")).toBeTruthy();
  expect(workspace()).toBeNull();

  // a tool opened now starts with the files it takes
  fireEvent.click(document.querySelector<HTMLElement>('[data-tool="receipts"]')!);
  await waitFor(() => expect(document.querySelectorAll(".ts-file")).toHaveLength(2));
  // closing returns to the whole hub
  fireEvent.click(screen.getByTitle("Back to all tools (Esc)"));
  expect(cards()).toHaveLength(21);
});

test("a file no tool takes is an error and stays selected until Clear; one that one tool takes opens it", async () => {
  const { toast } = setUp();
  await drop("/d/talk.key", "/d/a.pdf", "/d/b.pdf", "/d/c.pdf");
  expect(toast).toHaveBeenCalledWith("No tool takes that kind of file yet.", true);
  expect(groups()).toEqual([]);
  expect(screen.getByText("talk.key · a.pdf · b.pdf · +1")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "Clear" }));
  expect(groups()).toHaveLength(3);

  // only "Anything to Markdown" takes a PDF together with a Word file
  await drop("/d/a.pdf", "/d/report.docx");
  await waitFor(() => expect(workspace()?.dataset.tool).toBe("any-md"));
  await waitFor(() => expect(document.querySelectorAll(".ts-file")).toHaveLength(2));
});

test("the palette's hand-over opens a tool fresh, on arrival and while the view is shown", async () => {
  sessionStorage.setItem("documents_tool", "images-pdf");
  setUp();
  expect(workspace()?.dataset.tool).toBe("images-pdf");
  expect(sessionStorage.getItem("documents_tool")).toBeNull();
  await drop("/d/a.png");
  await waitFor(() => expect(document.querySelectorAll(".ts-file")).toHaveLength(1));

  sessionStorage.setItem("documents_tool", "images-pdf");
  await waitFor(() => expect(sessionStorage.getItem("documents_tool")).toBeNull());
  expect(workspace()?.dataset.tool).toBe("images-pdf");
  expect(document.querySelectorAll(".ts-file")).toHaveLength(0);
});

test("Home's hand-over scrolls to the extract group", async () => {
  const scrolled = vi.fn();
  Element.prototype.scrollIntoView = scrolled;
  sessionStorage.setItem("documents_tab", "extract");
  setUp();
  expect(sessionStorage.getItem("documents_tab")).toBeNull();
  await waitFor(() => expect(scrolled).toHaveBeenCalledWith({ behavior: "smooth", block: "start" }));
});

test("arrow keys move between cards: along the row, and down or up to a card in the same column", () => {
  setUp();
  const grid = document.querySelector<HTMLElement>("#group-pdf .tool-grid")!;
  const pdfCards = [...grid.querySelectorAll<HTMLElement>(".tool-card")];
  // three columns of 100 px, rows 80 px apart
  pdfCards.forEach((card, i) => {
    card.getBoundingClientRect = () => ({ left: (i % 3) * 100 + 2, top: Math.floor(i / 3) * 80 }) as DOMRect;
  });
  const at = () => pdfCards.indexOf(document.activeElement as HTMLElement);
  pdfCards[0].focus();
  const press = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
  press("ArrowLeft");
  expect(at()).toBe(0);
  press("ArrowRight");
  press("ArrowDown");
  expect(at()).toBe(4);
  press("ArrowDown");
  expect(at()).toBe(7);
  press("ArrowDown");
  expect(at()).toBe(7); // nothing further down in that column
  press("ArrowUp");
  press("ArrowUp");
  expect(at()).toBe(1);
  pdfCards[8].focus();
  press("ArrowRight");
  expect(at()).toBe(8);
});

test("To Markdown counts a long document's pages and words with thousands separators", async () => {
  setUp();
  fireEvent.click(screen.getByRole("button", { name: "To Markdown" }));
  const markdown = Array.from({ length: 16_418 }, (_, i) => `w${i}`).join(" ");
  shell.commands.convert_document = () => ({ markdown, kind: "pdf", pages: 1_200, ocr_used: false, source: "/x/book.pdf" });
  await drop("/x/book.pdf");
  await screen.findByTestId("md-doc");
  expect([...document.querySelectorAll(".md-chips .chip")].map((c) => c.textContent)).toEqual(["Pdf", "1,200 pages", "16,418 words"]);
});

test("To Markdown: the document's chips, Save .md beside the source, and Save to notes", async () => {
  const { toast, openNote } = setUp();
  fireEvent.click(screen.getByRole("button", { name: "To Markdown" }));
  expect(screen.getByText("Anything to Markdown.")).toBeTruthy();
  shell.commands.convert_document = () => ({
    markdown: "# Report\n\nFour words are here", kind: "pdf", pages: 3, ocr_used: true, source: "/x/report.final.pdf",
  });
  await drop("/x/report.final.pdf", "/x/other.pdf");
  await screen.findByTestId("md-doc");
  expect(shell.calls.filter((c) => c.command === "convert_document").map((c) => c.args)).toEqual([{ path: "/x/report.final.pdf" }]);
  expect([...document.querySelectorAll(".md-chips .chip")].map((c) => c.textContent)).toEqual(["Pdf", "3 pages", " OCR", "6 words"]);

  const save = vi.fn(async () => "/x/chosen.md");
  shell.bridge.dialog.save = save;
  shell.commands.save_text_file = () => null;
  fireEvent.click(screen.getByRole("button", { name: /Save \.md/ }));
  await waitFor(() => expect(toast).toHaveBeenCalledWith("Saved"));
  expect(save).toHaveBeenCalledWith({ defaultPath: "/x/report.final.md", filters: [{ name: "Markdown", extensions: ["md"] }] });
  expect(shell.calls.find((c) => c.command === "save_text_file")?.args).toEqual({
    path: "/x/chosen.md",
    content: "# Report\n\nFour words are here",
  });

  shell.commands.notes_create = (a) => ({ rel: `Inbox/${a.title}.md`, title: a.title });
  fireEvent.click(screen.getByRole("button", { name: /Save to notes/ }));
  await waitFor(() => expect(openNote).toHaveBeenCalledWith("Inbox/Report.md"));
  expect(toast).toHaveBeenCalledWith("Saved to Notes");
});

test("To Markdown: a scan being recognised says which page it is on", async () => {
  setUp();
  fireEvent.click(screen.getByRole("button", { name: "To Markdown" }));
  let finish: (doc: unknown) => void = () => {};
  shell.commands.convert_document = () => new Promise((resolve) => (finish = resolve));
  await drop("/x/scan.pdf");
  await screen.findByTestId("md-busy");
  expect(screen.queryByTestId("job-progress")).toBeNull();
  act(() => shell.emit("document-progress", { task: "preview", path: "/x/a.png", done: 0, total: 9 }));
  expect(screen.queryByTestId("job-progress")).toBeNull(); // another job's progress
  act(() => shell.emit("document-progress", { task: "convert", path: "/x/scan.pdf", done: 2, total: 32 }));
  expect(screen.getByTestId("job-progress").textContent).toBe("Reading page 3 of 32");
  finish({ markdown: "# Scan\n\ntext", kind: "pdf", pages: 32, ocr_used: true, source: "/x/scan.pdf" });
  await screen.findByTestId("md-doc");
  expect(screen.queryByTestId("job-progress")).toBeNull();
});

test("To Markdown: a failed read and a failed clip are error toasts, and the drop zone comes back", async () => {
  const { toast, openNote } = setUp();
  fireEvent.click(screen.getByRole("button", { name: "To Markdown" }));
  shell.commands.convert_document = () => {
    throw new Error("'odt' files are not supported yet");
  };
  await drop("/x/a.odt");
  await waitFor(() => expect(toast).toHaveBeenCalledWith("'odt' files are not supported yet.", true, expect.anything()));
  expect(screen.getByText("Drop a document or image here")).toBeTruthy();

  const clip = screen.getByRole("button", { name: /Clip/ }) as HTMLButtonElement;
  const field = screen.getByPlaceholderText("https://…");
  fireEvent.change(field, { target: { value: "   " } });
  expect(clip.disabled).toBe(true);
  shell.commands.notes_clip_url = () => {
    throw new Error("not found");
  };
  fireEvent.change(field, { target: { value: " https://example.test/a " } });
  fireEvent.keyDown(field, { key: "Enter" });
  await waitFor(() => expect(toast).toHaveBeenCalledWith("Not found.", true, expect.anything()));
  expect(shell.calls.find((c) => c.command === "notes_clip_url")?.args).toEqual({ url: "https://example.test/a" });
  expect((field as HTMLInputElement).value).toBe(" https://example.test/a ");

  shell.commands.notes_clip_url = () => ({ rel: "Inbox/A page.md", title: "A page" });
  fireEvent.click(clip);
  await waitFor(() => expect(openNote).toHaveBeenCalledWith("Inbox/A page.md"));
  expect(toast).toHaveBeenCalledWith("Saved “A page”");
  expect((field as HTMLInputElement).value).toBe("");
});

test("every tool has a drawing of its own", () => {
  const drawn = documentTools.map((t) => {
    const { container, unmount } = render(<ToolArt id={t.id} />);
    const html = container.innerHTML.replace(/data-art="[^"]*"/, "");
    unmount();
    return html;
  });
  expect(new Set(drawn).size).toBe(21);
  const { container } = render(<ToolArt id="unknown" />);
  expect(container.querySelector("svg")?.getAttribute("aria-hidden")).toBe("true");
  expect(drawn).not.toContain(container.innerHTML.replace(/data-art="[^"]*"/, ""));
});
