import { useCallback, useEffect, useRef, useState } from "react";

const SHOWN_MS = 4500;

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
    timer.current = setTimeout(() => setMessage(null), SHOWN_MS);
  }, []);

  useEffect(() => () => clearTimeout(timer.current), []);
  return { message, toast };
}

export function Toast({ message }: { message: Message | null }) {
  if (!message) return null;
  return (
    <div
      key={message.serial}
      className={message.error ? "toast toast-error" : "toast"}
      role={message.error ? "alert" : "status"}
    >
      <span className="toast-dot" aria-hidden="true" />
      <span className="toast-text">{message.text}</span>
    </div>
  );
}
