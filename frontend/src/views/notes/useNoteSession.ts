// The open notes: tabs, the active note's text and title, autosave, and the changes made to the
// active note's file (rename, tags, pin, trash).
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../lib/api";
import { useLatest } from "../../lib/latest";
import type { Note } from "../../lib/contract";
import { toastError } from "../../lib/text";
import { addTag, headingTitle, retitleBody } from "./noteText";

type Toast = (text: string, error?: boolean, cause?: unknown) => void;

export function useNoteSession(toast: Toast, loadTree: () => void, loadList: () => void) {
  const [tabs, setTabs] = useState<string[]>([]);
  const [active, setActive] = useState<string | null>(null);
  const [note, setNote] = useState<Note | null>(null);
  const [body, setBody] = useState("");
  const [title, setTitle] = useState("");
  const [dirty, setDirty] = useState(false);
  const pending = useRef<{ timer: number; rel: string; body: string } | null>(null);
  const activeRef = useLatest<string | null>(active);

  const openTab = useCallback((rel: string) => {
    setTabs((t) => (t.includes(rel) ? t : [...t, rel]));
    setActive(rel);
  }, []);

  const closeTab = useCallback((rel: string) => {
    setTabs((t) => {
      const rest = t.filter((x) => x !== rel);
      if (activeRef.current === rel) setActive(rest.length ? rest[rest.length - 1] : null);
      return rest;
    });
  }, [activeRef]);

  const readNote = useCallback(
    async (rel: string) => {
      try {
        const n = await api.notesRead(rel);
        if (activeRef.current !== rel) return;
        setNote(n);
        setBody(n.body);
        setTitle(n.title);
        setDirty(false);
      } catch (e) {
        toastError(toast, e);
        closeTab(rel);
      }
    },
    [activeRef, toast, closeTab],
  );
  if (!active && note) setNote(null);
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- readNote sets state only once the note's text has arrived
    if (active) void readNote(active);
  }, [active, readNote]);

  const write = useCallback(
    async (rel: string, text: string) => {
      try {
        await api.notesWrite(rel, text);
        if (activeRef.current === rel && !pending.current) setDirty(false);
        void loadList();
      } catch (e) {
        toastError(toast, e);
      }
    },
    [activeRef, loadList, toast],
  );

  // Autosave: one timer, 700 ms after the last change; it keeps the note it was started for.
  const changeBody = useCallback(
    (text: string) => {
      const rel = activeRef.current;
      if (!rel) return;
      setBody(text);
      setDirty(true);
      // the heading is the note's name: the big title and the crumb follow it as the tab does
      const heading = headingTitle(text);
      if (heading) {
        setTitle(heading);
        setNote((n) => (n && n.title !== heading ? { ...n, title: heading } : n));
      }
      if (pending.current) window.clearTimeout(pending.current.timer);
      const timer = window.setTimeout(() => {
        pending.current = null;
        void write(rel, text);
      }, 700);
      pending.current = { timer, rel, body: text };
    },
    [activeRef, write],
  );
  const flush = useCallback(async () => {
    const p = pending.current;
    if (!p) return;
    window.clearTimeout(p.timer);
    pending.current = null;
    await write(p.rel, p.body);
  }, [write]);
  const changeAndFlush = useCallback(
    async (text: string) => {
      changeBody(text);
      await flush();
    },
    [changeBody, flush],
  );

  const commitTitle = async () => {
    if (!note || !active) return;
    const t = title.trim();
    if (!t || t === note.title) return;
    const retitled = retitleBody(body, t);
    if (retitled !== null) {
      changeBody(retitled);
      setNote({ ...note, title: t });
      return;
    }
    try {
      await flush();
      const renamed = await api.notesRename(active, t);
      setTabs((tb) => tb.map((r) => (r === active ? renamed.rel : r)));
      setActive(renamed.rel);
      void loadTree();
      void loadList();
    } catch (e) {
      toastError(toast, e);
    }
  };

  const addTagPrompt = async () => {
    if (!note || !active) return;
    const answer = window.prompt("Tag");
    if (!answer) return;
    const current = Array.isArray(note.frontmatter.tags) ? (note.frontmatter.tags as string[]) : note.tags;
    const tags = addTag(current, answer);
    if (!tags) return;
    try {
      await flush();
      await api.notesWrite(active, body, { ...note.frontmatter, tags });
      await readNote(active);
      void loadList();
    } catch (e) {
      toastError(toast, e);
    }
  };

  const togglePin = async () => {
    if (!note || !active) return;
    try {
      await api.notesTogglePin(active);
      setNote({ ...note, pinned: !note.pinned });
      void loadList();
    } catch (e) {
      toastError(toast, e);
    }
  };

  const trash = async () => {
    if (!note || !active) return;
    if (!window.confirm(`Move “${note.title}” to the trash?`)) return;
    try {
      await api.notesTrash(active);
      closeTab(active);
      void loadTree();
      void loadList();
    } catch (e) {
      toastError(toast, e);
    }
  };

  return {
    tabs,
    active,
    setActive,
    openTab,
    closeTab,
    note,
    body,
    title,
    setTitle,
    dirty,
    changeBody,
    flush,
    changeAndFlush,
    commitTitle,
    addTagPrompt,
    togglePin,
    trash,
  };
}

export type NoteSession = ReturnType<typeof useNoteSession>;
