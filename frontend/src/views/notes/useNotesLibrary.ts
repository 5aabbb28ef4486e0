// The vault as the side bar shows it: the folder tree, the chosen folder and its notes.
import { useCallback, useEffect, useState } from "react";
import { api } from "../../lib/api";
import type { FolderNode, NoteSummary } from "../../lib/contract";

export function useNotesLibrary() {
  const [tree, setTree] = useState<FolderNode | null>(null);
  const [folder, setFolder] = useState("");
  const [list, setList] = useState<NoteSummary[]>([]);

  const loadTree = useCallback(() => api.notesTree().then(setTree).catch(() => {}), []);
  const loadList = useCallback(() => api.notesList(folder, folder === "").then(setList).catch(() => {}), [folder]);
  useEffect(() => void loadTree(), [loadTree]);
  useEffect(() => void loadList(), [loadList]);

  return { tree, folder, setFolder, list, loadTree, loadList };
}

export type NotesLibrary = ReturnType<typeof useNotesLibrary>;
