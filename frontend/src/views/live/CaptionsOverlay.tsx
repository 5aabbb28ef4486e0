import { useState } from "react";
import { api } from "../../lib/api";
import { useEvent } from "../../lib/events";
import { useSetting } from "../../lib/settings";
import { Icon } from "../../lib/icons";
import { addFinal, addTranslation, clampSize, type CaptionLine } from "./logic";
import "./live.css";
import { errorText } from "../../lib/text";

/** The whole page of the floating captions window. */
export function CaptionsOverlay() {
  const [size, setSize] = useSetting("captions_size");
  const [lines, setLines] = useState<CaptionLine[]>([]);
  const [partial, setPartial] = useState("");
  const [failure, setFailure] = useState("");

  useEvent("captions", (c) => {
    if (c.kind === "partial") setPartial(c.text);
    else if (c.kind === "final") {
      setPartial("");
      setLines((ls) => addFinal(ls, c.text, 4));
    } else if (c.kind === "translation") setLines((ls) => addTranslation(ls, c.original, c.text));
  });

  const shown = lines.slice(-2);
  return (
    <div className="captions-overlay" data-testid="captions-overlay" data-window-drag>
      <div className="captions-buttons">
        <button type="button" title="Smaller" onClick={() => setSize(clampSize(size - 2))}>
          A
        </button>
        <button type="button" title="Bigger" style={{ fontSize: 15 }} onClick={() => setSize(clampSize(size + 2))}>
          A
        </button>
        <button type="button" title="Stop and close" onClick={() => api.liveCloseOverlay().catch((e) => setFailure(errorText(e)))}>
          <Icon name="x" size={12} />
        </button>
      </div>
      <div className="captions-lines" data-window-drag>
        {failure && (
          <p className="captions-empty" role="alert">
            {failure}
          </p>
        )}
        {shown.length === 0 && !partial ? (
          <p className="captions-empty">Listening on this computer…</p>
        ) : (
          <>
            {shown.map((l, i) => (
              <div key={i}>
                <p className="captions-text" style={{ fontSize: size }}>
                  {l.text}
                </p>
                {l.tr !== undefined && (
                  <p className="captions-tr" style={{ fontSize: size * 0.82 }}>
                    {l.tr}
                  </p>
                )}
              </div>
            ))}
            {partial && (
              <p className="captions-partial" style={{ fontSize: size }}>
                {partial}
              </p>
            )}
          </>
        )}
      </div>
    </div>
  );
}
