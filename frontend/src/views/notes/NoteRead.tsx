// A note in reading mode: rendered Markdown with live task boxes, and its voice memos with their
// players and transcripts.
import { useEffect, useMemo, useRef } from "react";
import { api } from "../../lib/api";
import { fileUrl, fileUrlScheme } from "../../lib/bridge";
import { settingDefaults, store } from "../../lib/settings";
import { dropLocalMedia, streamLocalMedia } from "../../lib/localMedia";
import { renderMarkdown } from "../../lib/markdown";
import { MemoPlayer } from "./Memo";
import { toastError } from "../../lib/text";
import { dropFirstHeading, finishRendered, splitMemos, toggleTask, withoutTranscript, withTranscript } from "./noteText";
import { lastPart } from "./NotesSidebar";

function renderBlock(text: string, vault: string, folder: string): string {
  const holder = document.createElement("div");
  holder.innerHTML = renderMarkdown(text);
  finishRendered(holder, vault, folder, fileUrl, fileUrlScheme());
  streamLocalMedia(holder, fileUrlScheme());
  // the boxes are live in reading mode: a click flips the task in the text
  for (const box of Array.from(holder.querySelectorAll('input[type="checkbox"]'))) box.removeAttribute("disabled");
  return holder.innerHTML;
}

export function NoteRead({
  body,
  vault,
  folder,
  toast,
  changeBody,
  changeAndFlush,
  onContinue,
}: {
  body: string;
  vault: string;
  folder: string;
  toast: (text: string, error?: boolean, cause?: unknown) => void;
  changeBody: (text: string) => void;
  changeAndFlush: (text: string) => Promise<void>;
  onContinue: () => void;
}) {
  const shown = useMemo(() => splitMemos(dropFirstHeading(body)), [body]);
  const rendered = useMemo(() => shown.map((b) => (b.kind === "md" ? renderBlock(b.text, vault, folder) : "")), [shown, vault, folder]);
  const root = useRef<HTMLDivElement>(null);
  // the players a new rendering or leaving the note took away stop reading their files now
  useEffect(() => {
    const players = root.current ? Array.from(root.current.querySelectorAll<HTMLMediaElement>("audio, video")) : [];
    return () => dropLocalMedia(players.filter((p) => !p.isConnected));
  }, [rendered]);

  const onClick = (e: React.MouseEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    if (target.tagName !== "INPUT" || target.getAttribute("type") !== "checkbox") return;
    e.preventDefault();
    const boxes = Array.from(e.currentTarget.querySelectorAll('input[type="checkbox"]'));
    changeBody(toggleTask(body, boxes.indexOf(target)));
  };

  const transcribe = async (rel: string) => {
    toast("Writing it out…");
    try {
      let engine = ((await store.get<string>("transcribe_engine")) || (await store.get<string>("dictation_engine")) || settingDefaults.transcribe_engine) as string;
      if (engine.startsWith("py-stt:")) {
        await store.set("mlx_stt_model", engine.slice(7));
        engine = "py-stt";
      }
      const locale = (await store.get<string>("dictation_locale")) || undefined;
      const r = (await api.transcribe(`${vault}/${rel}`, engine, locale)) as { text: string };
      if (!r.text?.trim()) return toast("No speech detected");
      await changeAndFlush(withTranscript(body, lastPart(rel), r.text));
    } catch (e) {
      toastError(toast, e);
    }
  };

  return (
    <div className="notes-read" ref={root} onClick={onClick} data-testid="notes-read">
      {shown.map((b, i) =>
        b.kind === "md" ? (
          <div key={i} className="md" dangerouslySetInnerHTML={{ __html: rendered[i] }} />
        ) : (
          <MemoPlayer
            key={i}
            path={`${vault}/${b.rel}`}
            label={b.label}
            transcript={b.transcript}
            onTranscribe={() => void transcribe(b.rel)}
            onDelete={() => {
              if (window.confirm("Delete this recording and its text?")) void changeAndFlush(body.replace(b.raw, ""));
            }}
            onRemoveText={() => void changeAndFlush(withoutTranscript(body, b.raw))}
          />
        ),
      )}
      <button className="btn ghost continue" onClick={onContinue}>Continue writing…</button>
    </div>
  );
}
