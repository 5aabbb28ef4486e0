import { useCallback, useRef, useState } from "react";
import { api } from "../lib/api";
import { useEvent } from "../lib/events";
import { useStreamer } from "../lib/streams";
import { uid, visibleText } from "../lib/text";
import { REWRITE_TEMPERATURE, rewriteMessages } from "./actions";
import { errorText } from "../lib/text";

export interface Rewrite {
  text: string;
  setText: (text: string) => void;
  /** the finished answer for the current text; empty while none */
  result: string;
  /** why the last request failed; never part of the result */
  error: string;
  /** what arrived of a rewrite the engine stopped giving: shown as cut, never offered as the result */
  cut: string;
  running: boolean;
  /** what the running request has streamed so far */
  streamed: string;
  rewrite: (instruction: string) => void;
  codeMode: () => void;
  /** asks the last instruction again */
  retry: () => void;
  /** shows why an action on the result failed */
  fail: (why: string) => void;
}

/**
 * The palette's text and its rewrite. Every new selection starts a new generation: an answer,
 * streamed tokens or a code conversion that belong to an older one are dropped, so the result is
 * always about the text on screen. `onSelection` hears of each new selection: the one listener
 * for it, as a selection sent while the page was loading goes to the first listener alone.
 */
export function useRewrite(model: string | null, onSelection?: () => void): Rewrite {
  const [text, setText] = useState("");
  const [result, setResult] = useState("");
  const [error, setError] = useState("");
  const [cut, setCut] = useState("");
  const [running, setRunning] = useState<string | null>(null);
  const runningRef = useRef<string | null>(null);
  const generation = useRef(0);
  const lastInstruction = useRef<string | null>(null);
  const { streams, sofar, clear } = useStreamer();

  useEvent("palette-text", (payload) => {
    generation.current += 1;
    const stale = runningRef.current;
    runningRef.current = null;
    setRunning(null);
    if (stale) clear(stale);
    setText(typeof payload?.text === "string" ? payload.text : "");
    setResult("");
    setError("");
    setCut("");
    onSelection?.();
  });

  const rewrite = useCallback(
    (instruction: string) => {
      if (!text.trim() || !model || runningRef.current) return;
      const id = uid();
      const mine = generation.current;
      lastInstruction.current = instruction;
      runningRef.current = id;
      setRunning(id);
      setResult("");
      setError("");
      setCut("");
      const current = () => generation.current === mine && runningRef.current === id;
      api
        .chat(id, model, rewriteMessages(instruction, text), REWRITE_TEMPERATURE)
        .then(
          (answer) => {
            if (current()) setResult(visibleText(String(answer ?? "")).text);
          },
          (e) => {
            if (!current()) return;
            setCut(visibleText(sofar(id)).text);
            setError(errorText(e) || "The model gave no answer.");
          },
        )
        .finally(() => {
          clear(id);
          if (runningRef.current === id) {
            runningRef.current = null;
            setRunning(null);
          }
        });
    },
    [text, model, sofar, clear],
  );

  const codeMode = useCallback(() => {
    if (!text.trim()) return;
    const mine = generation.current;
    api
      .codeModeApply(text)
      .then((converted) => {
        if (generation.current !== mine) return;
        setError("");
        setCut("");
        setResult(String(converted ?? ""));
      })
      .catch((e) => {
        if (generation.current === mine) setError(errorText(e) || "Code mode could not convert the text.");
      });
  }, [text]);

  const retry = useCallback(() => {
    if (lastInstruction.current !== null) rewrite(lastInstruction.current);
  }, [rewrite]);

  const streamed = running ? visibleText(streams[running] ?? "").text : "";
  const fail = useCallback((why: string) => setError(why), []);
  return { text, setText, result, error, cut, running: running !== null, streamed, rewrite, retry, fail, codeMode };
}
