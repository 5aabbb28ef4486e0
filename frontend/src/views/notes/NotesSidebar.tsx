// The notes side bar: search, new note, pinned notes, the folder tree and the chosen folder's notes
// (or the search results).
import { Chip } from "../../components";
import { api } from "../../lib/api";
import { Icon } from "../../lib/icons";
import { toastError } from "../../lib/text";
import { FolderRow, NoteRow } from "./SidebarRows";
import type { ListItem, NotesLibrary } from "./useNotesLibrary";

export const lastPart = (rel: string) => rel.split("/").pop() ?? rel;

export function NotesSidebar({
  library,
  active,
  onOpen,
  onNewNote,
  onDaily,
  toast,
}: {
  library: NotesLibrary;
  active: string | null;
  onOpen: (rel: string) => void;
  onNewNote: (folder: string) => void | Promise<unknown>;
  onDaily: () => void;
  toast: (text: string, error?: boolean, cause?: unknown) => void;
}) {
  const { tree, folder, setFolder, list, loadTree, query, setQuery, hits, expanded, toggleFolder } = library;

  const pinned = list.filter((n) => n.pinned);
  const searching = hits !== null;
  const listed: ListItem[] = searching ? hits : list.filter((n) => !n.pinned);
  const folderName = folder ? lastPart(folder) : "All notes";

  return (
    <aside className="notes-side">
      <div className="notes-side-top" data-window-drag>
        <div className="notes-head">
          <h2>Notes</h2>
          <Chip>{String(tree?.count ?? 0)}</Chip>
        </div>
        <input className="notes-search" placeholder="Search notes…" value={query} onChange={(e) => setQuery(e.target.value)} />
        <button className="notes-new" onClick={() => void onNewNote(folder)}>
          <span>
            New note
            <small>{folderName}</small>
          </span>
          <Icon name="plus" size={16} />
        </button>
      </div>
      <div className="notes-side-scroll">
        {!searching && pinned.length > 0 && (
          <section>
            <h3>
              <Icon name="pin" size={12} /> Pinned <span className="side-count">{pinned.length}</span>
            </h3>
            {pinned.map((n) => (
              <NoteRow key={n.rel} note={n} active={n.rel === active} onOpen={() => onOpen(n.rel)} />
            ))}
          </section>
        )}
        <section>
          <h3>
            Folders
            <button
              className="side-plus"
              title="New folder"
              onClick={async () => {
                const name = window.prompt("Folder name")?.trim();
                if (!name) return;
                try {
                  await api.notesCreateFolder(folder, name);
                } catch (e) {
                  toastError(toast, e);
                  return;
                }
                void loadTree();
              }}
            >
              <Icon name="plus" size={12} />
            </button>
          </h3>
          <div className={folder === "" ? "side-row folder active" : "side-row folder"} onClick={() => setFolder("")}>
            <span className="disclosure" />
            <Icon name="notes" size={14} />
            <span className="side-name">All notes</span>
            <span className="side-count">{tree?.count ?? 0}</span>
          </div>
          {tree?.children.map((c) => (
            <FolderRow
              key={c.rel}
              node={c}
              depth={0}
              expanded={expanded}
              current={folder}
              onToggle={toggleFolder}
              onChoose={setFolder}
              onNewNote={async (rel) => {
                setFolder(rel);
                await onNewNote(rel);
              }}
            />
          ))}
        </section>
        <section>
          <h3>
            {searching ? "Results" : folderName}
            <button className="side-plus" title="Today's daily note" onClick={onDaily}>
              <Icon name="clock" size={12} />
            </button>
          </h3>
          {listed.length === 0 ? (
            <p className="muted side-empty">{searching ? "No matches." : "Empty folder."}</p>
          ) : (
            listed.map((n) => <NoteRow key={n.rel} note={n} active={n.rel === active} onOpen={() => onOpen(n.rel)} />)
          )}
        </section>
      </div>
    </aside>
  );
}
