// The open note: title and tags, its text (source, edit or reading mode), the voice-memo recorder,
// and the foot with its figures, mode switch and tools.
import { useRef } from "react";
import type { ViewContext } from "../../app/context";
import { ReaderBar } from "../../app/ReaderBar";
import { api } from "../../lib/api";
import { countOf, countWords } from "../../lib/format";
import { Icon } from "../../lib/icons";
import { MemoRecorderBar, type NoteRecorder } from "./Memo";
import { toastError } from "../../lib/text";
import { NoteRead } from "./NoteRead";
import { readAloudText, withMemo } from "./noteText";
import type { NoteSession } from "./useNoteSession";

export type Mode = "source" | "edit" | "read";

export function NoteEditor({
  ctx,
  session,
  mode,
  setMode,
  recorder,
}: {
  ctx: ViewContext;
  session: NoteSession & { note: NonNullable<NoteSession["note"]> };
  mode: Mode;
  setMode: (m: Mode) => void;
  recorder: NoteRecorder;
}) {
  const { toast } = ctx;
  const vault = ctx.caps?.vault ?? "";
  const { note, body, title, setTitle, dirty, changeBody, flush, changeAndFlush } = session;
  const textArea = useRef<HTMLTextAreaElement | null>(null);

  const switchMode = async (m: Mode) => {
    await flush();
    setMode(m);
  };

  const saveMemo = async () => {
    const r = await recorder.stop(note.title);
    if (!r) return;
    await changeAndFlush(withMemo(body, r.seconds, r.rel));
    setMode("read");
    toast("Voice memo saved. Press play, or use the transcript button to write it out.");
  };
  const memoButton = async () => {
    if (!recorder.state.recording) return void recorder.start();
    await saveMemo();
  };

  const readAloud = () => {
    const engine = window.localStorage.getItem("tts_engine_notes") || "apple";
    ctx.reader.start(readAloudText(body), engine, undefined, undefined, undefined, note.title).catch((e) => toastError(toast, e));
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

  return (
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
        onBlur={() => void session.commitTitle()}
        onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLInputElement).blur()}
      />
      <div className="notes-tags">
        {note.tags.map((t) => (
          <span key={t} className="tag-chip">#{t}</span>
        ))}
        <button className="link-btn" onClick={() => void session.addTagPrompt()}>+ tag</button>
      </div>
      <div className="notes-body">
        {mode === "read" ? (
          <NoteRead
            body={body}
            vault={vault}
            folder={note.folder ?? ""}
            toast={toast}
            changeBody={changeBody}
            changeAndFlush={changeAndFlush}
            onContinue={continueWriting}
          />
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
          {note.folder || "Vault"} · {countOf(countWords(body), "word")} · {note.read_minutes} min read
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
          <button className={note.pinned ? "icon-btn on" : "icon-btn"} title="Pin" onClick={() => void session.togglePin()}>
            <Icon name="pin" size={16} />
          </button>
          <button className="icon-btn" title="Show in file manager" onClick={() => void api.reveal(note.path).catch((e) => toastError(toast, e))}>
            <Icon name="folder" size={16} />
          </button>
          <button className="icon-btn" title="Move to trash" onClick={() => void session.trash()}>
            <Icon name="trash" size={16} />
          </button>
        </div>
      </div>
    </div>
  );
}
