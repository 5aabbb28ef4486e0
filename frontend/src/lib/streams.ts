import { useCallback, useState } from "react";
import { useEvent } from "./events";

/** Text streamed so far per request id, from "chat-token" and "chat-done". */
export function useStreamer(): { streams: Record<string, string>; clear: (id: string) => void } {
  const [streams, setStreams] = useState<Record<string, string>>({});

  useEvent("chat-token", ({ id, delta }) =>
    setStreams((s) => ({ ...s, [id]: (s[id] ?? "") + delta })),
  );
  useEvent("chat-done", ({ id, text }) =>
    setStreams((s) => ({ ...s, [id]: text })),
  );

  const clear = useCallback(
    (id: string) =>
      setStreams((s) => {
        const { [id]: _gone, ...rest } = s;
        return rest;
      }),
    [],
  );
  return { streams, clear };
}
