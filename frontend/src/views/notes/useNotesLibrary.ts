// The vault as the side bar shows it: the folder tree and which folders are open, the chosen
// folder and its notes, and the search. It outlives the side bar, which may be hidden and shown.
import { useCallback, useEffect, useState } from "react";
import { api } from "../../lib/api";
import type { FolderNode, NoteSummary } from "../../lib/contract";
import { toastError } from "../../lib/text";

export type ListItem = Pick<NoteSummary, "rel" | "title" | "preview" | "pinned">;

/** Notes matching the query, 200 ms after its last change; null while the query is blank. */
function useNoteSearch(query: string, failed: (e: unknown) => void): ListItem[] | null {
  const [hits, setHits] = useState<ListItem[] | null>(null);
  const blank = !query.trim();
  if (blank && hits !== null) setHits(null);
  useEffect(() => {
    if (blank) return;
    const t = window.setTimeout(() => {
      api
        .notesSearch(query, 40)
        .then((found) => setHits(found.map((h) => ({ rel: h.rel, title: h.title, preview: h.snippet, pinned: false }))))
        .catch(failed);
    }, 200);
    return () => window.clearTimeout(t);
  }, [blank, query, failed]);
  return hits;
}

/** `toast` tells a listing that failed: an empty side bar would pass for an empty vault. */
export function useNotesLibrary(toast: (text: string, error?: boolean, cause?: unknown) => void) {
  const [tree, setTree] = useState<FolderNode | null>(null);
  const [folder, setFolder] = useState("");
  const [list, setList] = useState<NoteSummary[]>([]);
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [query, setQuery] = useState("");
  const toggleFolder = useCallback((rel: string) => setExpanded((x) => ({ ...x, [rel]: !x[rel] })), []);

  const failed = useCallback((e: unknown) => toastError(toast, e), [toast]);
  const hits = useNoteSearch(query, failed);
  const loadTree = useCallback(() => api.notesTree().then(setTree).catch(failed), [failed]);
  const loadList = useCallback(() => api.notesList(folder, folder === "").then(setList).catch(failed), [folder, failed]);
  useEffect(() => void loadTree(), [loadTree]);
  useEffect(() => void loadList(), [loadList]);

  return { tree, folder, setFolder, list, loadTree, loadList, expanded, toggleFolder, query, setQuery, hits };
}

export type NotesLibrary = ReturnType<typeof useNotesLibrary>;
