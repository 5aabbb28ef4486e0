import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../lib/api";
import { uid, useStreamer, visibleText } from "../../lib/hooks";

export interface TranslateRequest {
  model: string;
  text: string;
  target: string;
  source: string;
  tone: string;
}

export interface TranslateState {
  running: string | null;
  /** the streamed text of the running request */
  streamed: string;
  translation: string;
  translate: (request: TranslateRequest) => Promise<void>;
}

/**
 * Translation requests, newest wins: an answer to a request that has since been replaced by
 * another (or whose view has gone) is dropped instead of overwriting the newer translation.
 */
export function useTranslate(toast: (text: string, error?: boolean) => void): TranslateState {
  const [running, setRunning] = useState<string | null>(null);
  const [translation, setTranslation] = useState("");
  const { streams, clear } = useStreamer();
  const latest = useRef<string | null>(null);
  useEffect(
    () => () => {
      latest.current = null;
    },
    [],
  );

  const translate = useCallback(
    async ({ model, text, target, source, tone }: TranslateRequest) => {
      if (!text.trim() || latest.current) return;
      const requestId = uid();
      latest.current = requestId;
      setRunning(requestId);
      setTranslation("");
      try {
        const answer = await api.translate(requestId, model, text, target, source || undefined, tone || undefined);
        if (latest.current === requestId) setTranslation(visibleText(answer).text);
      } catch (e) {
        if (latest.current === requestId) toast(String(e), true);
      } finally {
        clear(requestId);
        if (latest.current === requestId) {
          latest.current = null;
          setRunning(null);
        }
      }
    },
    [toast, clear],
  );

  return { running, streamed: running ? (streams[running] ?? "") : "", translation, translate };
}
