import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../lib/api";
import { useStreamer } from "../../lib/streams";
import { uid, visibleText } from "../../lib/text";
import { errorText } from "../../lib/text";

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
  /** why the last request got no translation, shown in its place */
  failure: string | null;
  /** what arrived of a translation the engine stopped giving: kept, never taken for the whole */
  cut: string;
  translate: (request: TranslateRequest) => Promise<void>;
  retry: () => Promise<void>;
}

/**
 * Translation requests, newest wins: an answer to a request that has since been replaced by
 * another (or whose view has gone) is dropped instead of overwriting the newer translation.
 */
export function useTranslate(): TranslateState {
  const [running, setRunning] = useState<string | null>(null);
  const [translation, setTranslation] = useState("");
  const [failure, setFailure] = useState<string | null>(null);
  const [cut, setCut] = useState("");
  const last = useRef<TranslateRequest | null>(null);
  const { streams, sofar, clear } = useStreamer();
  const latest = useRef<string | null>(null);
  useEffect(
    () => () => {
      latest.current = null;
    },
    [],
  );

  const translate = useCallback(
    async (request: TranslateRequest) => {
      const { model, text, target, source, tone } = request;
      if (!text.trim() || latest.current) return;
      const requestId = uid();
      latest.current = requestId;
      last.current = request;
      setRunning(requestId);
      setTranslation("");
      setFailure(null);
      setCut("");
      try {
        const answer = await api.translate(requestId, model, text, target, source || undefined, tone || undefined);
        if (latest.current === requestId) setTranslation(visibleText(answer).text);
      } catch (e) {
        if (latest.current === requestId) {
          setCut(visibleText(sofar(requestId)).text);
          setFailure(errorText(e));
        }
      } finally {
        clear(requestId);
        if (latest.current === requestId) {
          latest.current = null;
          setRunning(null);
        }
      }
    },
    [sofar, clear],
  );

  const retry = useCallback(async () => {
    if (last.current) await translate(last.current);
  }, [translate]);

  return { running, streamed: running ? (streams[running] ?? "") : "", translation, failure, cut, translate, retry };
}
