// "Ask your notes": questions answered by a local language model from the notes, with the
// passages it was given as numbered sources.
import { useMemo, useState } from "react";
import { chatOptions } from "../../components";
import { api } from "../../lib/api";
import type { SemanticHit } from "../../lib/contract";
import { useSetting } from "../../lib/settings";
import { useStreamer } from "../../lib/streams";
import { uid, visibleText } from "../../lib/text";
import type { ViewContext } from "../../app/context";
import { toastError } from "../../lib/text";

interface Turn {
  id: string;
  question: string;
  answer?: string;
  sources?: SemanticHit[];
  steps?: string[];
}

export function AskPanel({
  ctx,
  openRel,
  onInsert,
}: {
  ctx: ViewContext;
  openRel: string | null;
  onInsert: ((text: string) => void) | null;
}) {
  const builtIn = ctx.caps?.native.foundationModels === true;
  const [model, setModel] = useSetting("ask_model", builtIn ? "apple" : "model.qwen35-2b");
  const options = useMemo(() => chatOptions(ctx.packs, builtIn), [ctx.packs, builtIn]);
  const installed = options.some((o) => o.value === model && o.installed);
  const [thread, setThread] = useState<Turn[]>([]);
  const [input, setInput] = useState("");
  const [scope, setScope] = useState<"vault" | "note">("vault");
  const [busy, setBusy] = useState<string | null>(null);
  const { streams, clear } = useStreamer();

  const send = async () => {
    const question = input.trim();
    if (!question || busy) return;
    const id = uid();
    setBusy(id);
    setThread((t) => [...t, { id, question }]);
    setInput("");
    try {
      const r = await api.notesAsk(id, model, question, scope === "note" && openRel ? openRel : undefined);
      setThread((t) =>
        t.map((turn) => (turn.id === id ? { ...turn, answer: visibleText(r.answer).text, sources: r.sources, steps: r.steps } : turn)),
      );
    } catch (e) {
      toastError(ctx.toast, e);
      setThread((t) => t.filter((turn) => turn.id !== id));
    } finally {
      clear(id);
      setBusy(null);
    }
  };

  const openSource = (s: SemanticHit) => {
    if (s.rel.startsWith("file:")) void api.reveal(s.rel.slice(5)).catch((e) => toastError(ctx.toast, e));
    else ctx.openNote(s.rel);
  };

  return (
    <div className="ask" data-testid="ask-panel">
      <div className="ask-thread">
        {thread.length === 0 && (
          <p className="muted">Ask anything about your notes. Answers cite the notes they came from, and nothing leaves this computer.</p>
        )}
        {thread.map((turn) => {
          const streamed = streams[turn.id];
          const text = turn.answer ?? (streamed ? visibleText(streamed).text : "") ?? "";
          return (
            <div key={turn.id} className="ask-turn">
              <div className="ask-question">{turn.question}</div>
              <div className="ask-answer" data-testid="ask-answer">
                <div className="ask-steps">{turn.steps ? turn.steps.join(" · ") : "searching your vault…"}</div>
                <div className="ask-text">{text || "…"}</div>
                {turn.sources && turn.sources.length > 0 && (
                  <ol className="ask-sources">
                    {turn.sources.map((s, i) => (
                      <li key={i}>
                        <button className="ask-source" onClick={() => openSource(s)}>
                          <span className="ask-num">{i + 1}</span>
                          <span className="ask-title">
                            {s.title}
                            {s.rel.startsWith("file:") ? " · file" : ""}
                          </span>
                          <span className="ask-excerpt">{s.text.slice(0, 110)}…</span>
                        </button>
                      </li>
                    ))}
                  </ol>
                )}
                {turn.answer !== undefined && (
                  <div className="ask-actions">
                    {onInsert && (
                      <button className="btn ghost small" onClick={() => onInsert(turn.answer ?? "")}>Insert into note</button>
                    )}
                    <button className="btn ghost small" onClick={() => void navigator.clipboard.writeText(turn.answer ?? "")}>Copy</button>
                  </div>
                )}
              </div>
            </div>
          );
        })}
      </div>
      <div className="ask-compose">
        {!installed && <div className="error-text">Pick a downloaded model below, or get one from Models.</div>}
        <textarea
          placeholder="Ask anything about your vault…"
          aria-label="Question"
          value={input}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <div className="ask-row">
          <select aria-label="Model" value={model} onChange={(e) => setModel(e.target.value)}>
            {!options.some((o) => o.value === model) && <option value={model}>{model}</option>}
            {options.map((o) => (
              <option key={o.value} value={o.value} disabled={!o.installed}>
                {o.label}
              </option>
            ))}
          </select>
          <div className="seg" role="group" aria-label="Scope">
            <button className={scope === "vault" ? "on" : ""} onClick={() => setScope("vault")}>vault</button>
            <button className={scope === "note" ? "on" : ""} disabled={!openRel} onClick={() => setScope("note")}>this note</button>
          </div>
          <button className="btn primary" disabled={!!busy || !installed} onClick={() => void send()}>
            {busy ? "…" : "Ask"}
          </button>
        </div>
        <div className="ask-caption muted">Answers on · on device</div>
      </div>
    </div>
  );
}
