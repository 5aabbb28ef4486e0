import { useState, type KeyboardEvent } from "react";
import { isModifierOnly, shortcutCaps, shortcutFromKey } from "./shortcut";

/** A button that records the next key combination pressed while it has the focus. */
export function ShortcutRecorder({
  value,
  onChange,
  placeholder = "Click, then press keys",
}: {
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
}) {
  const [recording, setRecording] = useState(false);

  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (!recording) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.key === "Escape") {
      setRecording(false);
      return;
    }
    if (isModifierOnly(e)) return;
    setRecording(false);
    onChange(shortcutFromKey(e));
  };

  return (
    <button
      type="button"
      className={recording ? "recorder recording" : "recorder"}
      data-recording={recording ? "1" : undefined}
      onClick={() => setRecording(true)}
      onBlur={() => setRecording(false)}
      onKeyDown={onKeyDown}
    >
      {recording ? (
        <span className="recorder-hint">Press the keys… Escape to cancel</span>
      ) : value ? (
        <span className="keycap">{shortcutCaps(value)}</span>
      ) : (
        <span className="recorder-hint">{placeholder}</span>
      )}
    </button>
  );
}
