import { api } from "../lib/api";
import type { IconName } from "../lib/icons";
import { views, type ViewId } from "../app/views";
import { documentTools } from "../views/documents/tools";
import type { RankedItem } from "./rank";
import { toastError } from "../lib/text";

export interface PaletteItem extends RankedItem {
  icon: IconName;
  /** A returned promise keeps the palette open until it settles. */
  run: () => void | Promise<void>;
}

export interface PaletteDeps {
  setView: (view: ViewId) => void;
  openNote: (rel: string) => void;
  toast: (text: string, error?: boolean, cause?: unknown) => void;
  close: () => void;
}

interface NoteRef {
  rel: string;
}

/** Hands a choice to the view about to mount; the view reads and removes it. */
export const handOver = (key: "studio_tab" | "documents_tool", value: string) => {
  try {
    sessionStorage.setItem(key, value);
  } catch {
    // storage refused: the view opens on its default
  }
};

export function fixedItems(deps: PaletteDeps): PaletteItem[] {
  const { setView, openNote, toast } = deps;
  const fail = (e: unknown) => toastError(toast, e);
  const openFrom = (p: Promise<NoteRef>) => p.then((n) => openNote(n.rel)).catch(fail);

  const goTo: PaletteItem[] = views.map((v) => ({
    id: `v-${v.id}`,
    group: "Go to",
    title: v.title,
    detail: v.id === "studio" ? "Transcribe, meetings, screen recording" : undefined,
    icon: v.icon,
    run: () => setView(v.id),
  }));

  const actions: PaletteItem[] = [
    {
      id: "a-note",
      group: "Do",
      title: "New note",
      icon: "plus",
      run: () => openFrom(api.notesCreate("Inbox", "Untitled")),
    },
    { id: "a-daily", group: "Do", title: "Today's note", icon: "clock", run: () => openFrom(api.notesDaily()) },
    {
      id: "a-meeting",
      group: "Do",
      title: "Record a meeting",
      detail: "System audio, no bot",
      icon: "video",
      run: () => {
        handOver("studio_tab", "meeting");
        setView("studio");
      },
    },
    {
      id: "a-screenrec",
      group: "Do",
      title: "Record the screen",
      detail: "Video, sound, transcript, chapters",
      icon: "video",
      run: () => {
        handOver("studio_tab", "record");
        setView("studio");
      },
    },
    {
      id: "a-dictate",
      group: "Do",
      title: "Dictate now",
      icon: "mic",
      run: () => void api.dictationHandsFree().catch(fail),
    },
    {
      id: "a-grab",
      group: "Do",
      title: "Copy text from the screen",
      detail: "Drag over anything",
      icon: "scan",
      // the palette must be gone before the screen is grabbed; the core reports the result itself
      run: () => void setTimeout(() => api.screenGrabText().catch(() => {}), 200),
    },
    {
      id: "a-clip",
      group: "Do",
      title: "Clip a web page",
      icon: "globe",
      run: () => {
        const url = window.prompt("Web page address")?.trim();
        if (url) void openFrom(api.notesClipUrl(url));
      },
    },
  ];

  const tools: PaletteItem[] = documentTools.map((t) => ({
    id: `t-${t.id}`,
    group: "Documents",
    title: t.title,
    detail: t.short,
    icon: t.icon,
    run: () => {
      handOver("documents_tool", t.id);
      setView("documents");
    },
  }));

  return [...goTo, ...actions, ...tools];
}

export interface NoteHit {
  rel: string;
  title: string;
  snippet?: string;
}

export const hitItem = (hit: NoteHit, openNote: (rel: string) => void): PaletteItem => ({
  id: `n-${hit.rel}`,
  group: "Notes",
  title: hit.title,
  detail: hit.snippet,
  icon: "notes",
  run: () => openNote(hit.rel),
});
