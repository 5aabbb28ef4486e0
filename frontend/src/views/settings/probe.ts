import { useCallback, useEffect, useRef, useState } from "react";

/** Whether a failure is the core saying that it has no such command (yet). */
export const isMissingCommand = (error: unknown): boolean => /^Command \S+ not found$/.test(String(error));

export type ProbeStatus = "pending" | "ok" | "missing" | "failed";

/**
 * One command asked once when the card mounts. A failure leaves the card's defaults; a core
 * without the command makes the card say that its feature is not built yet.
 */
export function useProbe<T>(ask: () => Promise<T>): {
  status: ProbeStatus;
  value: T | null;
  setValue: (value: T | null) => void;
  refresh: () => Promise<void>;
} {
  const [status, setStatus] = useState<ProbeStatus>("pending");
  const [value, setValue] = useState<T | null>(null);
  // the command is chosen once per card: later renders' functions ask the same
  const chosen = useRef(ask);
  const refresh = useCallback(
    () =>
      chosen.current().then(
        (answer) => {
          setValue(answer);
          setStatus("ok");
        },
        (error) => setStatus((now) => (isMissingCommand(error) ? "missing" : now === "ok" ? "ok" : "failed")),
      ),
    [],
  );
  useEffect(() => {
    void refresh();
  }, [refresh]);
  return { status, value, setValue, refresh };
}
