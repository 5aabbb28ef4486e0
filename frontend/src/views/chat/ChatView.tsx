import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { Chip, PageHead, ProgressRing, ModelGate, ModelPicker, chatOptions, recommendedPack } from "../../components";
import type { ViewProps } from "../../app/context";
import { copyText } from "../../lib/clipboard";
import { formatWhen } from "../../lib/format";
import { useSetting } from "../../lib/settings";
import { visibleText } from "../../lib/text";
import { toastError, sentence } from "../../lib/text";
import { Icon } from "../../lib/icons";
import { defaultModel } from "./models";
import { useChat } from "./useChat";
import "./chat.css";


export function ChatView({ ctx }: ViewProps) {
  const { caps, packs, progress, install, remove, toast } = ctx;
  const [fallback] = useState(() => defaultModel(caps));
  const [model, setModel] = useSetting("chat_model", fallback);
  const options = useMemo(() => chatOptions(packs, caps?.native.foundationModels === true), [packs, caps]);
  const usable = options.some((o) => o.value === model && o.installed);
  const chat = useChat(model, toast);
  const [message, setMessage] = useState("");
  const end = useRef<HTMLDivElement>(null);

  useEffect(() => end.current?.scrollIntoView?.({ block: "end" }), [chat.thread, chat.streamed]);

  const send = () => {
    if (!message.trim() || chat.running) return;
    setMessage("");
    void chat.send(message);
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      send();
    }
  };
  const newChat = () => {
    chat.newChat();
    setMessage("");
  };
  const open = (id: string) => void chat.open(id).then(() => setMessage(""));
  const rename = (id: string, title: string) => {
    const answer = window.prompt("Name this conversation", title);
    if (answer) void chat.rename(id, answer);
  };
  const streamed = chat.streamed === null ? null : visibleText(chat.streamed);

  return (
    <div className="chat-view">
      <PageHead
        eyebrow="Chat"
        title="A model that lives here."
        sub="Ask questions, rewrite, summarize. The engine unloads after two quiet minutes to free memory."
        right={
          <div className="chat-head-right">
            <ModelPicker
              label=""
              options={options}
              value={model}
              onChange={setModel}
              packs={packs}
              progress={progress}
              install={install}
              remove={remove}
              drawerLabel="Compare models"
            />
            <button type="button" className="quiet" onClick={newChat} data-testid="new-chat">
              <Icon name="plus" size={14} /> New chat
            </button>
          </div>
        }
      />
      <ModelGate
        ready={usable}
        need="Chat needs a language model on this computer."
        rec={caps ? recommendedPack(packs, "chat", caps.hardware.tier) : undefined}
        packs={packs}
        progress={progress}
        install={install}
      />
      <div className="chat-body">
        <aside className="chat-list" aria-label="Conversations">
          <div className="eyebrow">Conversations</div>
          {chat.chats.length === 0 && <p className="chat-hint">Nothing yet. Your chats are saved in the vault.</p>}
          {chat.chats.map((c) => (
            <div
              key={c.id}
              role="button"
              tabIndex={0}
              className={c.id === chat.chatId ? "chat-entry current" : "chat-entry"}
              data-chat={c.id}
              onClick={() => open(c.id)}
              onKeyDown={(e) => e.key === "Enter" && open(c.id)}
            >
              <b className="chat-entry-title">{c.title}</b>
              <span className="chat-entry-preview">{c.preview || `${c.turns} messages`}</span>
              <span className="chat-entry-when">{formatWhen(c.updated)}</span>
              <span className="chat-entry-buttons">
                <button
                  type="button"
                  title="Rename"
                  onClick={(e) => {
                    e.stopPropagation();
                    rename(c.id, c.title);
                  }}
                >
                  <Icon name="doc" size={13} />
                </button>
                <button
                  type="button"
                  title="Delete"
                  onClick={(e) => {
                    e.stopPropagation();
                    void chat.remove(c.id);
                  }}
                >
                  <Icon name="trash" size={13} />
                </button>
              </span>
            </div>
          ))}
        </aside>
        <section className="chat-main">
          <div className="chat-thread" data-testid="chat-thread">
            {chat.thread.length === 0 && streamed === null && (
              <p className="chat-empty">“Rewrite this to sound friendlier.” “Summarize what I paste next.”</p>
            )}
            {chat.thread.map((m, i) => (
              <div key={i} className={`chat-message ${m.role}${m.cut ? " cut" : ""}`} data-role={m.role} data-cut={m.cut ? "true" : undefined}>
                <div className="chat-who">
                  {m.role === "user" ? "You" : "Harlum"}
                  <button type="button" className="chat-copy" title="Copy" onClick={() => void copyText(m.content).catch((e) => toastError(toast, e))}>
                    <Icon name="copy" size={12} />
                  </button>
                </div>
                <div className="chat-text">{m.content}</div>
                {m.cut && <div className="chat-cut-mark">Cut short: this answer is not finished.</div>}
              </div>
            ))}
            {streamed && (
              <div className="chat-message assistant streaming" data-testid="chat-streaming">
                <div className="chat-who">
                  Harlum{streamed.thinking && <span className="chat-thinking"> thinking…</span>}
                </div>
                <div className="chat-text">
                  {streamed.text || <span className="chat-waiting">Waiting for the language engine…</span>}
                  <span className="chat-caret" />
                </div>
              </div>
            )}
            {chat.failure && !chat.running && (
              <div className="chat-message assistant failed" role="alert" data-testid="chat-failure">
                <div className="chat-who">{chat.failure.cut ? "The answer stopped" : "No answer"}</div>
                <div className="chat-text">{sentence(chat.failure.reason)}</div>
                <button type="button" className="quiet chat-retry" onClick={() => void chat.retry()} data-testid="chat-retry">
                  Try again
                </button>
              </div>
            )}
            <div ref={end} />
          </div>
          <div className="chat-compose">
            <textarea
              value={message}
              onChange={(e) => setMessage(e.target.value)}
              onKeyDown={onKey}
              disabled={!usable}
              aria-label="Message"
              placeholder={usable ? "Message…  Enter to send, Shift+Enter for a new line" : "Download a model above to start chatting"}
            />
            <button type="button" className="primary" onClick={send} disabled={!usable || !!chat.running} data-testid="send">
              {chat.running ? <ProgressRing /> : <Icon name="sparkle" size={15} />} Send
            </button>
            {usable && <Chip tone="ready">on device</Chip>}
          </div>
        </section>
      </div>
    </div>
  );
}
