import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { api } from "../../lib/api";
import type { ChatMessage, ChatSummary } from "../../lib/contract";
import { useStreamer } from "../../lib/streams";
import { errorText, uid, visibleText, toastError } from "../../lib/text";

export const SYSTEM_MESSAGE = "You are a concise, helpful assistant running privately on this computer.";

/** The request in flight: where its answer belongs, captured when it was sent. */
interface Running {
  requestId: string;
  chatId: string;
}

/**
 * A question the engine could not answer: shown in place of the answer, with the reason. When
 * part of the answer had arrived, it stands in the thread as a cut answer and `cut` is true.
 */
export interface ChatFailure {
  chatId: string;
  question: string;
  reason: string;
  cut: boolean;
}

export interface ChatState {
  chatId: string;
  thread: ChatMessage[];
  chats: ChatSummary[];
  running: Running | null;
  /** the streamed text of the running request, while the conversation it belongs to is shown */
  streamed: string | null;
  send: (text: string) => Promise<boolean>;
  /** the failure of the last question in the shown conversation */
  failure: ChatFailure | null;
  /** asks the failed question again */
  retry: () => Promise<boolean>;
  newChat: () => void;
  open: (id: string) => Promise<void>;
  rename: (id: string, title: string) => Promise<void>;
  remove: (id: string) => Promise<void>;
}

/**
 * One chat conversation at a time, with the stored ones listed beside it. An answer belongs to
 * the conversation it was asked in: it is saved there even when the user has moved on to another
 * conversation meanwhile, and only shown when that conversation is still the one on screen.
 */
export function useChat(model: string, toast: (text: string, error?: boolean, cause?: unknown) => void): ChatState {
  const [chatId, setChatId] = useState(uid);
  const [thread, setThread] = useState<ChatMessage[]>([]);
  const [chats, setChats] = useState<ChatSummary[]>([]);
  const [running, setRunning] = useState<Running | null>(null);
  const [failure, setFailure] = useState<ChatFailure | null>(null);
  const { streams, sofar, clear } = useStreamer();
  // read by answers that arrive later, after the user may have switched conversations
  const shown = useRef(chatId);
  useLayoutEffect(() => {
    shown.current = chatId;
  });
  const busy = useRef(false);

  const reload = useCallback(
    () =>
      api
        .chatsList()
        .then((list) => setChats(Array.isArray(list) ? list : []))
        .catch((e) => toastError(toast, e)),
    [toast],
  );
  useEffect(() => {
    void reload();
  }, [reload]);

  const show = useCallback((id: string, messages: ChatMessage[]) => {
    shown.current = id;
    setChatId(id);
    setThread(messages);
    setFailure(null);
  }, []);

  const ask = useCallback(
    async (text: string, before: ChatMessage[]) => {
      const content = text.trim();
      if (!content || busy.current) return false;
      busy.current = true;
      setFailure(null);
      const chatId = shown.current;
      const asked: ChatMessage[] = [...before, { role: "user", content }];
      const requestId = uid();
      setThread(asked);
      setRunning({ requestId, chatId });
      // the streamed entry gives way to the message in one redraw, before the save
      const finish = () => {
        busy.current = false;
        clear(requestId);
        setRunning(null);
      };
      let answer: string;
      try {
        const sent = asked.map(({ role, content }) => ({ role, content }));
        answer = await api.chat(requestId, model, [{ role: "system", content: SYSTEM_MESSAGE }, ...sent]);
      } catch (e) {
        const partial = visibleText(sofar(requestId)).text;
        finish();
        // the question stays, and the reason stands where its answer would be; what arrived of
        // the answer is kept, marked as cut, and saved as such, never as a finished answer
        const cut = partial !== "";
        const kept: ChatMessage[] = cut ? [...asked, { role: "assistant", content: partial, cut: true }] : asked;
        if (shown.current === chatId) {
          setThread(kept);
          setFailure({ chatId, question: content, reason: errorText(e), cut });
        } else toastError(toast, e);
        if (cut) await api.chatsSave(chatId, model, kept).then(reload, (err) => toastError(toast, err));
        return true;
      }
      const answered: ChatMessage[] = [...asked, { role: "assistant", content: visibleText(answer).text }];
      if (shown.current === chatId) setThread(answered);
      finish();
      // the answer is on screen either way; a save that failed must not pass for one that worked
      await api.chatsSave(chatId, model, answered).then(reload, (e) => toastError(toast, e));
      return true;
    },
    [model, toast, sofar, clear, reload],
  );

  const send = useCallback((text: string) => ask(text, thread), [ask, thread]);
  const retry = useCallback(async () => {
    if (!failure || failure.chatId !== shown.current) return false;
    // the failed question ends the thread (before its cut answer, if any); it is asked again in its place
    let before = thread;
    if (before.length && before[before.length - 1].cut) before = before.slice(0, -1);
    if (before.length && before[before.length - 1].role === "user") before = before.slice(0, -1);
    return ask(failure.question, before);
  }, [ask, failure, thread]);

  const newChat = useCallback(() => show(uid(), []), [show]);

  const open = useCallback(
    async (id: string) => {
      try {
        const chat = await api.chatsRead(id);
        show(chat.id, Array.isArray(chat.messages) ? chat.messages : []);
      } catch (e) {
        toastError(toast, e);
      }
    },
    [show, toast],
  );

  const rename = useCallback(
    async (id: string, title: string) => {
      const name = title.trim();
      if (!name) return;
      try {
        await api.chatsRename(id, name);
        await reload();
      } catch (e) {
        toastError(toast, e);
      }
    },
    [reload, toast],
  );

  const remove = useCallback(
    async (id: string) => {
      try {
        await api.chatsDelete(id);
      } catch (e) {
        // the conversation is still there: keep showing it
        toastError(toast, e);
        return;
      }
      if (id === shown.current) newChat();
      await reload();
    },
    [newChat, reload, toast],
  );

  const streamed = running && running.chatId === chatId ? (streams[running.requestId] ?? "") : null;
  const shownFailure = failure && failure.chatId === chatId ? failure : null;
  return { chatId, thread, chats, running, streamed, send, failure: shownFailure, retry, newChat, open, rename, remove };
}
