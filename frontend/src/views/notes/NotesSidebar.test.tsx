import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../test/fakeShell";
import { NotesSidebar } from "./NotesSidebar";
import { useNotesLibrary } from "./useNotesLibrary";

let shell: FakeShell;

function Harness({ toast }: { toast: (text: string, error?: boolean, cause?: unknown) => void }) {
  const library = useNotesLibrary(toast);
  return <NotesSidebar library={library} active={null} onOpen={() => {}} onNewNote={() => {}} onDaily={() => {}} toast={toast} />;
}

function setUp(failing: string) {
  shell = installFakeShell();
  shell.commands.notes_tree = () => ({ rel: "", name: "", count: 1, children: [] });
  shell.commands.notes_list = () => [{ rel: "Inbox/a.md", title: "A note", preview: "", pinned: false }];
  shell.commands.notes_search = () => [];
  shell.commands.notes_create_folder = () => ({ rel: "Work" });
  shell.commands[failing] = () => {
    throw new Error(`the vault folder cannot be read (${failing})`);
  };
  const toast = vi.fn();
  render(<Harness toast={toast} />);
  return toast;
}

// Each listing the user sees, and each thing the user asks of the side bar, says the core's
// sentence when it fails instead of showing an empty or unchanged side bar.
test.each([
  ["notes_tree", async () => {}],
  ["notes_list", async () => {}],
  [
    "notes_search",
    async () => {
      fireEvent.change(screen.getByPlaceholderText("Search notes…"), { target: { value: "budget" } });
    },
  ],
  [
    "notes_create_folder",
    async () => {
      vi.spyOn(window, "prompt").mockReturnValue("Work");
      await act(async () => fireEvent.click(screen.getByTitle("New folder")));
    },
  ],
])("a failing %s shows its error", async (failing, userStep) => {
  const toast = setUp(failing);
  await userStep();
  await waitFor(() => expect(toast).toHaveBeenCalledWith(`The vault folder cannot be read (${failing}).`, true, expect.anything()));
  expect(toast).toHaveBeenCalledTimes(1);
});
