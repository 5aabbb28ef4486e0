import { useCallback, useEffect, useRef, useState } from "react";

export type ProbeStatus = "pending" | "ok" | "failed";

/** One command asked once when the card mounts. A failure leaves the card's defaults. */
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
        () => setStatus((now) => (now === "ok" ? "ok" : "failed")),
      ),
    [],
  );
  useEffect(() => {
    void refresh();
  }, [refresh]);
  return { status, value, setValue, refresh };
}
