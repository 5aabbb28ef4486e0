import { useCallback, useEffect, useRef, useState } from "react";
import { errorMissing, missingInModels } from "../lib/bridge";
import { sentence } from "../lib/text";

const SHOWN_MS = 4500;
// a failure is read, and may be acted on, before it goes
const ERROR_SHOWN_MS = 9000;

interface Message {
  text: string;
  error: boolean;
  serial: number;
  /** what the failure's cause said is missing */
  missing?: string;
}

/**
 * Shows a message and answers its serial; `cause`, the failure it tells of, says what is missing
 * where the core knows.
 */
export type ToastFn = (text: string, error?: boolean, cause?: unknown) => number;

/** One message at a time; each new one replaces the last and restarts the clock. */
export function useToast(): { message: Message | null; toast: ToastFn; dismiss: (serial: number) => void } {
  const [message, setMessage] = useState<Message | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const serial = useRef(0);

  const toast = useCallback((text: string, error = false, cause?: unknown) => {
    clearTimeout(timer.current);
    const mine = ++serial.current;
    setMessage({ text, error, serial: mine, missing: errorMissing(cause) });
    timer.current = setTimeout(() => setMessage(null), error ? ERROR_SHOWN_MS : SHOWN_MS);
    return mine;
  }, []);

  // a message that events have made untrue goes at once; a later one stays
  const dismiss = useCallback((which: number) => setMessage((m) => (m && m.serial === which ? null : m)), []);

  useEffect(() => () => clearTimeout(timer.current), []);
  return { message, toast, dismiss };
}

export function Toast({ message, openModels }: { message: Message | null; openModels?: () => void }) {
  if (!message) return null;
  // failures for want of a pack (or of room for one) offer the way to Models
  const toModels = openModels && message.error && missingInModels(message.missing);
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
