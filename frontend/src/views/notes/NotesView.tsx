// The notes editor: the side bar (NotesSidebar), the tabs, the open note (NoteEditor) and the side
// panel with properties or "Ask your notes". All file work is the core's.
import { useCallback, useEffect, useState } from "react";
import type { ViewProps } from "../../app/context";
import { api } from "../../lib/api";
import { useSetting } from "../../lib/settings";
import { Icon } from "../../lib/icons";
import { AskPanel } from "./AskPanel";
import { useNoteRecorder } from "./Memo";
import { toastError } from "../../lib/text";
import { NoteEditor } from "./NoteEditor";
import { NoteProps } from "./NoteProps";
import { lastPart, NotesSidebar } from "./NotesSidebar";
import { NoteTabs, type Panel } from "./NoteTabs";
import { useNotesLibrary } from "./useNotesLibrary";
import { useNoteSession } from "./useNoteSession";
import "./notes.css";

export function NotesView({ ctx }: ViewProps) {
  const { toast } = ctx;
  const vault = ctx.caps?.vault ?? "";
  const [mode, setMode] = useSetting("notes_mode");
  const [panel, setPanel] = useState<Panel>("none");
  const [sideHidden, setSideHidden] = useState(false);
  const library = useNotesLibrary(toast);
  const { list, folder, loadTree, loadList } = library;
  const session = useNoteSession(toast, loadTree, loadList);
  const { tabs, active, openTab, note, body, title, changeBody } = session;
  const recorder = useNoteRecorder(toast);

  const { openRel, setOpenRel } = ctx;
  useEffect(() => {
    if (openRel) {
      openTab(openRel);
      setOpenRel(null);
    }
  }, [openRel, setOpenRel, openTab]);

  const newNote = useCallback(
    async (where: string) => {
      try {
        const created = await api.notesCreate(where || "Inbox", "Untitled", "");
        void loadTree();
        void loadList();
        openTab(created.rel);
        setMode("edit");
        return created;
      } catch (e) {
        toastError(toast, e);
        return null;
      }
    },
    [loadTree, loadList, openTab, setMode, toast],
  );

  const daily = async () => {
    try {
      const d = await api.notesDaily();
      void loadTree();
      void loadList();
      openTab(d.rel);
    } catch (e) {
      toastError(toast, e);
    }
  };

  const captionOf = (rel: string) =>
    list.find((n) => n.rel === rel)?.title ?? (rel === active && note ? title : lastPart(rel).replace(/\.md$/, ""));

  return (
    <div className={`notes ${sideHidden ? "no-side" : ""} ${panel !== "none" ? "with-panel" : ""}`} data-testid="notes-view">
      {!sideHidden && (
        <NotesSidebar library={library} active={active} onOpen={openTab} onNewNote={newNote} onDaily={() => void daily()} toast={toast} />
      )}

      <main className="notes-main">
        <NoteTabs
          tabs={tabs}
          active={active}
          captionOf={captionOf}
          onChoose={session.setActive}
          onClose={session.closeTab}
          onNewNote={() => void newNote(folder)}
          sideHidden={sideHidden}
          onToggleSide={() => setSideHidden((h) => !h)}
          panel={panel}
          onTogglePanel={(which) => setPanel((p) => (p === which ? "none" : which))}
        />

        {note ? (
          <NoteEditor ctx={ctx} session={{ ...session, note }} mode={mode} setMode={setMode} recorder={recorder} />
        ) : (
          <div className="notes-empty">
            <h1 className="serif">
              Your notes, <em className="muted">your files.</em>
            </h1>
            <p className="muted">
              Plain Markdown in {vault || "your Documents folder"}. Open one from the list, or start a new note.
            </p>
            <div className="notes-empty-actions">
              <button className="btn primary" onClick={() => void newNote(folder)}>
                <Icon name="plus" size={14} /> New note
              </button>
              <button className="btn" onClick={() => void daily()}>
                <Icon name="clock" size={14} /> Today
              </button>
            </div>
          </div>
        )}
      </main>

      {panel !== "none" && (
        <aside className="notes-panel">
          <div className="notes-panel-head" data-window-drag>
            <h3>{panel === "props" ? "Properties" : "Ask your notes"}</h3>
            <button className="icon-btn" aria-label="Close" onClick={() => setPanel("none")}>
              <Icon name="x" size={12} />
            </button>
          </div>
          {panel === "props" && note && <NoteProps note={note} body={body} onAddTag={() => void session.addTagPrompt()} />}
          {panel === "ask" && (
            <AskPanel ctx={ctx} openRel={note ? active : null} onInsert={note ? (text) => changeBody(`${body.trimEnd()}\n\n${text}\n`) : null} />
          )}
        </aside>
      )}
    </div>
  );
}
