// The vault as the side bar shows it: the folder tree, the chosen folder and its notes.
import { useCallback, useEffect, useState } from "react";
import { api } from "../../lib/api";
import type { FolderNode, NoteSummary } from "../../lib/contract";
import { errorText } from "../../lib/text";

/** `toast` tells a listing that failed: an empty side bar would pass for an empty vault. */
export function useNotesLibrary(toast: (text: string, error?: boolean) => void) {
  const [tree, setTree] = useState<FolderNode | null>(null);
  const [folder, setFolder] = useState("");
  const [list, setList] = useState<NoteSummary[]>([]);

  const failed = useCallback((e: unknown) => toast(errorText(e), true), [toast]);
  const loadTree = useCallback(() => api.notesTree().then(setTree).catch(failed), [failed]);
  const loadList = useCallback(() => api.notesList(folder, folder === "").then(setList).catch(failed), [folder, failed]);
  useEffect(() => void loadTree(), [loadTree]);
  useEffect(() => void loadList(), [loadList]);

  return { tree, folder, setFolder, list, loadTree, loadList };
}

export type NotesLibrary = ReturnType<typeof useNotesLibrary>;
