import { useCallback, useRef, useState } from "react";
import { useEvent } from "./events";

/**
 * Text streamed so far per request id, from "chat-token" and "chat-done". `sofar` reads it at
 * once, without waiting for a redraw: a request that fails keeps what had arrived of its answer.
 */
export function useStreamer(): {
  streams: Record<string, string>;
  sofar: (id: string) => string;
  clear: (id: string) => void;
} {
  const [streams, setStreams] = useState<Record<string, string>>({});
  const texts = useRef<Record<string, string>>({});

  useEvent("chat-token", ({ id, delta }) => {
    texts.current[id] = (texts.current[id] ?? "") + delta;
    setStreams((s) => ({ ...s, [id]: (s[id] ?? "") + delta }));
  });
  useEvent("chat-done", ({ id, text }) => {
    texts.current[id] = text;
    setStreams((s) => ({ ...s, [id]: text }));
  });

  const sofar = useCallback((id: string) => texts.current[id] ?? "", []);
  const clear = useCallback((id: string) => {
    delete texts.current[id];
    setStreams((s) => {
      const { [id]: _gone, ...rest } = s;
      return rest;
    });
  }, []);
  return { streams, sofar, clear };
}
