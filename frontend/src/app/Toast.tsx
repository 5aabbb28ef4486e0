import { useCallback, useEffect, useRef, useState } from "react";
import { sentence } from "../lib/text";

const SHOWN_MS = 4500;
// a failure is read, and may be acted on, before it goes
const ERROR_SHOWN_MS = 9000;
/** Failures that name a pack to get in Models offer the way there. */
const MODELS_HINT = /\bin Models\b/;

interface Message {
  text: string;
  error: boolean;
  serial: number;
}

/** One message at a time; each new one replaces the last and restarts the clock. */
export function useToast(): { message: Message | null; toast: (text: string, error?: boolean) => void } {
  const [message, setMessage] = useState<Message | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const serial = useRef(0);

  const toast = useCallback((text: string, error = false) => {
    clearTimeout(timer.current);
    setMessage({ text, error, serial: ++serial.current });
    timer.current = setTimeout(() => setMessage(null), error ? ERROR_SHOWN_MS : SHOWN_MS);
  }, []);

  useEffect(() => () => clearTimeout(timer.current), []);
  return { message, toast };
}

export function Toast({ message, openModels }: { message: Message | null; openModels?: () => void }) {
  if (!message) return null;
  const toModels = openModels && MODELS_HINT.test(message.text);
  return (
    <div
      key={message.serial}
      className={message.error ? "toast toast-error" : "toast"}
      role={message.error ? "alert" : "status"}
    >
      <span className="toast-dot" aria-hidden="true" />
      <span className="toast-text">{message.error ? sentence(message.text) : message.text}</span>
      {toModels && (
        <button type="button" className="toast-action" onClick={openModels}>
          Open Models
        </button>
      )}
    </div>
  );
}
