// The notes editor: side bar (search, pinned, folders, notes), tabs, title and tags, the source or
// rendered note with voice memos and task boxes, autosave, and the side panel with properties or
// "Ask your notes". All file work is the core's.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ViewProps } from "../../app/context";
import { ReaderBar } from "../../app/ReaderBar";
import { Chip } from "../../components";
import { api } from "../../lib/api";
import { fileUrl, fileUrlScheme } from "../../lib/bridge";
import type { FolderNode, Note, NoteSummary } from "../../lib/contract";
import { countWords, formatWhen } from "../../lib/format";
import { store, useSetting } from "../../lib/hooks";
import { Icon } from "../../lib/icons";
import { renderMarkdown } from "../../lib/markdown";
import { AskPanel } from "./AskPanel";
import { errorText, MemoPlayer, MemoRecorderBar, useNoteRecorder } from "./Memo";
import {
  addTag,
  dropFirstHeading,
  finishRendered,
  readAloudText,
  retitleBody,
  splitMemos,
  toggleTask,
  withMemo,
  withoutTranscript,
  withTranscript,
} from "./noteText";
import { FolderRow, NoteRow } from "./Sidebar";
import "./notes.css";

type Mode = "source" | "edit" | "read";
type Panel = "none" | "props" | "ask";
type ListItem = Pick<NoteSummary, "rel" | "title" | "preview" | "pinned">;

const lastPart = (rel: string) => rel.split("/").pop() ?? rel;

function renderBlock(text: string, vault: string, folder: string): string {
  const holder = document.createElement("div");
  holder.innerHTML = renderMarkdown(text);
  finishRendered(holder, vault, folder, fileUrl, fileUrlScheme());
  // the boxes are live in reading mode: a click flips the task in the text
  for (const box of Array.from(holder.querySelectorAll('input[type="checkbox"]'))) box.removeAttribute("disabled");
  return holder.innerHTML;
}

export function NotesView({ ctx }: ViewProps) {
  const { toast } = ctx;
  const vault = ctx.caps?.vault ?? "";
  const [mode, setMode] = useSetting<Mode>("notes_mode", "edit");
  const [tree, setTree] = useState<FolderNode | null>(null);
  const [folder, setFolder] = useState("");
  const [list, setList] = useState<NoteSummary[]>([]);
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<ListItem[] | null>(null);
  const [tabs, setTabs] = useState<string[]>([]);
  const [active, setActive] = useState<string | null>(null);
  const [note, setNote] = useState<Note | null>(null);
  const [body, setBody] = useState("");
  const [title, setTitle] = useState("");
  const [dirty, setDirty] = useState(false);
  const [panel, setPanel] = useState<Panel>("none");
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [sideHidden, setSideHidden] = useState(false);
  const recorder = useNoteRecorder(toast);
  const pending = useRef<{ timer: number; rel: string; body: string } | null>(null);
  const activeRef = useRef<string | null>(null);
  activeRef.current = active;
  const textArea = useRef<HTMLTextAreaElement | null>(null);

  const loadTree = useCallback(() => api.notesTree().then(setTree).catch(() => {}), []);
  const loadList = useCallback(() => api.notesList(folder, folder === "").then(setList).catch(() => {}), [folder]);
  useEffect(() => void loadTree(), [loadTree]);
  useEffect(() => void loadList(), [loadList]);

  // search: 200 ms after the last change, while the text is not blank
  useEffect(() => {
    if (!query.trim()) {
      setHits(null);
      return;
    }
    const t = window.setTimeout(() => {
      api
        .notesSearch(query, 40)
        .then((found) => setHits(found.map((h) => ({ rel: h.rel, title: h.title, preview: h.snippet, pinned: false }))))
        .catch(() => {});
    }, 200);
    return () => window.clearTimeout(t);
  }, [query]);

  const openTab = useCallback((rel: string) => {
    setTabs((t) => (t.includes(rel) ? t : [...t, rel]));
    setActive(rel);
  }, []);

  useEffect(() => {
    if (ctx.openRel) {
      openTab(ctx.openRel);
      ctx.setOpenRel(null);
    }
  }, [ctx.openRel, ctx.setOpenRel, openTab]);

  const closeTab = useCallback((rel: string) => {
    setTabs((t) => {
      const rest = t.filter((x) => x !== rel);
      if (activeRef.current === rel) setActive(rest.length ? rest[rest.length - 1] : null);
      return rest;
    });
  }, []);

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
        toast(errorText(e), true);
        closeTab(rel);
      }
    },
    [toast, closeTab],
  );
  useEffect(() => {
    if (active) void readNote(active);
    else setNote(null);
  }, [active, readNote]);

  const write = useCallback(
    async (rel: string, text: string) => {
      try {
        await api.notesWrite(rel, text);
        if (activeRef.current === rel && !pending.current) setDirty(false);
        void loadList();
      } catch (e) {
        toast(errorText(e), true);
      }
    },
    [toast, loadList],
  );

  // Autosave: one timer, 700 ms after the last change; it keeps the note it was started for.
  const changeBody = useCallback(
    (text: string) => {
      const rel = activeRef.current;
      if (!rel) return;
      setBody(text);
      setDirty(true);
      if (pending.current) window.clearTimeout(pending.current.timer);
      const timer = window.setTimeout(() => {
        pending.current = null;
        void write(rel, text);
      }, 700);
      pending.current = { timer, rel, body: text };
    },
    [write],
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

  const switchMode = async (m: Mode) => {
    await flush();
    setMode(m);
  };

  const newNote = async (where: string) => {
    try {
      const created = await api.notesCreate(where || "Inbox", "Untitled", "");
      void loadTree();
      void loadList();
      openTab(created.rel);
      setMode("edit");
      return created;
    } catch (e) {
      toast(errorText(e), true);
      return null;
    }
  };

  const daily = async () => {
    try {
      const d = await api.notesDaily();
      void loadTree();
      void loadList();
      openTab(d.rel);
    } catch {
      /* not reported */
    }
  };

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
      toast(errorText(e), true);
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
    } catch {
      /* not reported */
    }
  };

  const togglePin = async () => {
    if (!note || !active) return;
    try {
      await api.notesTogglePin(active);
      setNote({ ...note, pinned: !note.pinned });
      void loadList();
    } catch {
      /* not reported */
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
    } catch {
      /* not reported */
    }
  };

  const memoButton = async () => {
    if (!note) return;
    if (!recorder.state.recording) return void recorder.start();
    await saveMemo();
  };
  const saveMemo = async () => {
    if (!note) return;
    const r = await recorder.stop(note.title);
    if (!r) return;
    await changeAndFlush(withMemo(body, r.seconds, r.rel));
    setMode("read");
    toast("Voice memo saved. Press play, or use the transcript button to write it out.");
  };

  const transcribeMemo = async (rel: string) => {
    toast("Writing it out…");
    try {
      let engine = ((await store.get<string>("transcribe_engine")) || (await store.get<string>("dictation_engine")) || "apple") as string;
      if (engine.startsWith("py-stt:")) {
        await store.set("mlx_stt_model", engine.slice(7));
        engine = "py-stt";
      }
      const locale = (await store.get<string>("dictation_locale")) || undefined;
      const r = (await api.transcribe(`${vault}/${rel}`, engine, locale)) as { text: string };
      if (!r.text?.trim()) return toast("Nothing recognisable in that recording.", true);
      await changeAndFlush(withTranscript(body, lastPart(rel), r.text));
    } catch (e) {
      toast(errorText(e), true);
    }
  };

  const readAloud = () => {
    if (!note) return;
    const engine = window.localStorage.getItem("tts_engine_notes") || "apple";
    ctx.reader.start(readAloudText(body), engine, undefined, undefined, undefined, note.title).catch((e) => toast(errorText(e), true));
  };

  const shown = useMemo(() => (mode === "read" ? splitMemos(dropFirstHeading(body)) : []), [mode, body]);
  const folderOfNote = note?.folder ?? "";
  const rendered = useMemo(
    () => shown.map((b) => (b.kind === "md" ? renderBlock(b.text, vault, folderOfNote) : "")),
    [shown, vault, folderOfNote],
  );

  const onReadClick = (e: React.MouseEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    if (target.tagName !== "INPUT" || target.getAttribute("type") !== "checkbox") return;
    e.preventDefault();
    const boxes = Array.from(e.currentTarget.querySelectorAll('input[type="checkbox"]'));
    changeBody(toggleTask(body, boxes.indexOf(target)));
  };

  const continueWriting = () => {
    setMode("edit");
    window.setTimeout(() => {
      const t = textArea.current;
      if (!t) return;
      t.focus();
      t.setSelectionRange(t.value.length, t.value.length);
      t.scrollTop = t.scrollHeight;
    }, 30);
  };

  const captionOf = (rel: string) =>
    list.find((n) => n.rel === rel)?.title ?? (rel === active && note ? title : lastPart(rel).replace(/\.md$/, ""));

  const pinned = list.filter((n) => n.pinned);
  const unpinned = list.filter((n) => !n.pinned);
  const searching = hits !== null;
  const listed: ListItem[] = searching ? hits : unpinned;
  const folderName = folder ? lastPart(folder) : "All notes";
  const words = countWords(body);

  return (
    <div className={`notes ${sideHidden ? "no-side" : ""} ${panel !== "none" ? "with-panel" : ""}`} data-testid="notes-view">
      {!sideHidden && (
        <aside className="notes-side">
          <div className="notes-side-top" data-window-drag>
            <div className="notes-head">
              <h2>Notes</h2>
              <Chip>{String(tree?.count ?? 0)}</Chip>
            </div>
            <input className="notes-search" placeholder="Search notes…" value={query} onChange={(e) => setQuery(e.target.value)} />
            <button className="notes-new" onClick={() => void newNote(folder)}>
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
                  <NoteRow key={n.rel} note={n} active={n.rel === active} onOpen={() => openTab(n.rel)} />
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
                    await api.notesCreateFolder(folder, name).catch(() => {});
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
                  onToggle={(rel) => setExpanded((x) => ({ ...x, [rel]: !x[rel] }))}
                  onChoose={setFolder}
                  onNewNote={async (rel) => {
                    setFolder(rel);
                    await newNote(rel);
                  }}
                />
              ))}
            </section>
            <section>
              <h3>
                {searching ? "Results" : folderName}
                <button className="side-plus" title="Today's daily note" onClick={() => void daily()}>
                  <Icon name="clock" size={12} />
                </button>
              </h3>
              {listed.length === 0 ? (
                <p className="muted side-empty">{searching ? "No matches." : "Empty folder."}</p>
              ) : (
                listed.map((n) => <NoteRow key={n.rel} note={n} active={n.rel === active} onOpen={() => openTab(n.rel)} />)
              )}
            </section>
          </div>
        </aside>
      )}

      <main className="notes-main">
        <div className="notes-tabs" data-window-drag>
          <button
            className="icon-btn"
            title={sideHidden ? "Show notes list" : "Hide notes list"}
            onClick={() => setSideHidden((h) => !h)}
          >
            <Icon name="panel" size={16} />
          </button>
          <div className="tab-strip">
            {tabs.map((rel) => (
              <div key={rel} className={rel === active ? "note-tab active" : "note-tab"} data-rel={rel} onClick={() => setActive(rel)}>
                <span>{captionOf(rel)}</span>
                <button
                  className="tab-x"
                  aria-label="Close tab"
                  onClick={(e) => {
                    e.stopPropagation();
                    closeTab(rel);
                  }}
                >
                  <Icon name="x" size={10} />
                </button>
              </div>
            ))}
            <button className="icon-btn" title="New note" onClick={() => void newNote(folder)}>
              <Icon name="plus" size={14} />
            </button>
          </div>
          <button className={panel === "props" ? "icon-btn on" : "icon-btn"} title="Properties" onClick={() => setPanel((p) => (p === "props" ? "none" : "props"))}>
            <Icon name="info" size={16} />
          </button>
          <button className={panel === "ask" ? "icon-btn on" : "icon-btn"} title="Ask your notes" onClick={() => setPanel((p) => (p === "ask" ? "none" : "ask"))}>
            <Icon name="sparkle" size={16} />
          </button>
        </div>

        {note ? (
          <div className="notes-editor">
            <div className="notes-crumb">
              <span>
                {note.folder || "Vault"} / {title}
              </span>
              <span className="save-state" data-testid="save-state">{dirty ? "Saving…" : "Saved"}</span>
            </div>
            <input
              className="notes-title"
              aria-label="Title"
              value={title}
              onChange={(e) => setTitle(e.target.value)}
              onBlur={() => void commitTitle()}
              onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
            />
            <div className="notes-tags">
              {note.tags.map((t) => (
                <span key={t} className="tag-chip">#{t}</span>
              ))}
              <button className="link-btn" onClick={() => void addTagPrompt()}>+ tag</button>
            </div>
            <div className="notes-body">
              {mode === "read" ? (
                <div className="notes-read" onClick={onReadClick} data-testid="notes-read">
                  {shown.map((b, i) =>
                    b.kind === "md" ? (
                      <div key={i} className="md" dangerouslySetInnerHTML={{ __html: rendered[i] }} />
                    ) : (
                      <MemoPlayer
                        key={i}
                        path={`${vault}/${b.rel}`}
                        label={b.label}
                        transcript={b.transcript}
                        onTranscribe={() => void transcribeMemo(b.rel)}
                        onDelete={() => {
                          if (window.confirm("Delete this recording and its text?")) void changeAndFlush(body.replace(b.raw, ""));
                        }}
                        onRemoveText={() => void changeAndFlush(withoutTranscript(body, b.raw))}
                      />
                    ),
                  )}
                  <button className="btn ghost continue" onClick={continueWriting}>Continue writing…</button>
                </div>
              ) : (
                <textarea
                  ref={textArea}
                  className={mode === "source" ? "notes-text mono" : "notes-text"}
                  aria-label="Note text"
                  placeholder="Start writing… Markdown works. Type - [ ] for a task."
                  spellCheck
                  value={body}
                  onChange={(e) => changeBody(e.target.value)}
                  onBlur={() => void flush()}
                />
              )}
            </div>
            <MemoRecorderBar state={recorder.state} onDiscard={() => void recorder.cancel()} onSave={() => void saveMemo()} />
            {ctx.reader.state && <ReaderBar reader={ctx.reader} />}
            <div className="notes-foot">
              <span className="muted">
                {note.folder || "Vault"} · {words} words · {note.read_minutes} min read
              </span>
              <div className="seg" role="group" aria-label="Mode">
                {(["source", "edit", "read"] as Mode[]).map((m) => (
                  <button key={m} className={mode === m ? "on" : ""} onClick={() => void switchMode(m)}>
                    {m}
                  </button>
                ))}
              </div>
              <div className="notes-tools">
                <button
                  className={recorder.state.recording ? "icon-btn on" : "icon-btn"}
                  title={recorder.state.recording ? "Finish the voice memo" : "Record a voice memo"}
                  onClick={() => void memoButton()}
                >
                  <Icon name="mic" size={16} />
                </button>
                <button className="icon-btn" title="Read aloud" onClick={readAloud}>
                  <Icon name="headphones" size={16} />
                </button>
                <button className={note.pinned ? "icon-btn on" : "icon-btn"} title="Pin" onClick={() => void togglePin()}>
                  <Icon name="pin" size={16} />
                </button>
                <button className="icon-btn" title="Show in file manager" onClick={() => void api.reveal(note.path).catch((e) => toast(errorText(e), true))}>
                  <Icon name="folder" size={16} />
                </button>
                <button className="icon-btn" title="Move to trash" onClick={() => void trash()}>
                  <Icon name="trash" size={16} />
                </button>
              </div>
            </div>
          </div>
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
          {panel === "props" && note && (
            <div className="props">
              <div className="props-figures">
                <div><b>{words}</b><span>words</span></div>
                <div><b>{note.read_minutes}m</b><span>read</span></div>
                <div><b>{body.length}</b><span>chars</span></div>
              </div>
              <h4>Core</h4>
              <dl>
                <dt>folder</dt><dd>{note.folder || "Vault"}</dd>
                <dt>created</dt><dd>{formatWhen(note.created)}</dd>
                <dt>modified</dt><dd>{formatWhen(note.modified)}</dd>
                <dt>file</dt><dd className="mono small break">{note.rel}</dd>
              </dl>
              <h4>Tags</h4>
              <div className="notes-tags">
                {note.tags.length ? note.tags.map((t) => <span key={t} className="tag-chip lime">#{t}</span>) : <span className="muted">No tags</span>}
                <button className="link-btn" onClick={() => void addTagPrompt()}>+ add</button>
              </div>
              <h4>Frontmatter</h4>
              {Object.keys(note.frontmatter).length === 0 ? (
                <p className="muted">No custom properties.</p>
              ) : (
                <dl>
                  {Object.entries(note.frontmatter).map(([k, v]) => (
                    <div key={k} className="fm-row">
                      <dt>{k}</dt>
                      <dd>{Array.isArray(v) ? v.join(", ") : String(v)}</dd>
                    </div>
                  ))}
                </dl>
              )}
            </div>
          )}
          {panel === "ask" && (
            <AskPanel ctx={ctx} openRel={note ? active : null} onInsert={note ? (text) => changeBody(`${body.trimEnd()}\n\n${text}\n`) : null} />
          )}
        </aside>
      )}
    </div>
  );
}
