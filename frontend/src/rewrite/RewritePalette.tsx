import { useCallback, useEffect, useMemo, useState } from "react";
import { api } from "../lib/api";
import { copyText } from "../lib/clipboard";
import { hideWindow } from "../lib/bridge";
import type { Pack } from "../lib/contract";
import { useSetting } from "../lib/settings";
import { Icon } from "../lib/icons";
import { wordDiff } from "../lib/wordDiff";
import { CutShort } from "../components/basics";
import { chosenModel, modelOptions, rewriteActions, usableSnippets, type Snippet } from "./actions";
import { useRewrite } from "./useRewrite";
import "./rewrite.css";
import { errorText } from "../lib/text";


/** The page of the "palette" window: rewrites the selected text of another application. */
export function RewritePalette() {
  const [packs, setPacks] = useState<Pack[]>([]);
  const [systemModel, setSystemModel] = useState(false);
  const [storedModel, setStoredModel] = useSetting("rewrite_model");
  const [showDiff, setShowDiff] = useSetting("rewrite_diff");
  const [snippets] = useSetting<"snippets", Snippet[]>("snippets");
  const [codeModeOn] = useSetting("dictation_code_mode");
  const [instruction, setInstruction] = useState("");
  // what the user asked for that did not happen, besides the rewrite itself
  const [notice, setNotice] = useState("");
  const refused = useCallback((e: unknown) => setNotice(errorText(e)), []);
  const hide = useCallback(() => void hideWindow().catch(refused), [refused]);

  // The page is loaded long before it is first shown and then kept: the models are read again
  // with every selection, so one installed meanwhile is offered.
  const loadModels = useCallback(() => {
    // without either the model menu offers what it can; the rewrite itself names a missing model
    api.packs().then((list) => setPacks(Array.isArray(list) ? list : []), () => {});
    api.caps().then((caps) => setSystemModel(caps?.native?.foundationModels === true), () => {});
  }, []);
  useEffect(loadModels, [loadModels]);

  const options = useMemo(() => modelOptions(packs, systemModel), [packs, systemModel]);
  const model = chosenModel(options, storedModel);
  const rw = useRewrite(model, loadModels);
  const buttons = useMemo(() => usableSnippets(snippets), [snippets]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") hide();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [hide]);

  const insertSnippet = (s: Snippet) => {
    setNotice("");
    void api
      .snippetsExpand(s.text)
      .then((expanded) => api.selectionReplace(expanded))
      .catch(refused);
  };

  const go = () => {
    if (instruction.trim()) rw.rewrite(instruction);
  };

  const showingDiff = showDiff && !rw.running && rw.result !== "";

  return (
    <div className="rewrite" data-testid="rewrite-palette">
      <header className="rewrite-head" data-window-drag>
        <span className="rewrite-badge" data-window-drag>
          <Icon name="sparkle" size={14} />
        </span>
        <strong className="rewrite-title" data-window-drag>
          Rewrite
        </strong>
        <select
          className="rewrite-model"
          aria-label="Model"
          value={model ?? ""}
          disabled={!model}
          onChange={(e) => setStoredModel(e.target.value)}
        >
          {options.length === 0 ? (
            <option value="">no model downloaded</option>
          ) : (
            options.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))
          )}
        </select>
        <span className="rewrite-spacer" data-window-drag />
        <button className="rewrite-icon" title="Close" aria-label="Close" onClick={hide}>
          <Icon name="x" size={16} />
        </button>
      </header>

      <div className="rewrite-actions">
        {rewriteActions.map((a) => (
          <button
            key={a.key}
            className="rewrite-chip"
            data-action={a.key}
            disabled={rw.running || !model}
            onClick={() => rw.rewrite(a.instruction)}
          >
            {a.label}
          </button>
        ))}
        {buttons.map((s, i) => (
          <button key={`${i}:${s.trigger}`} className="rewrite-chip rewrite-snippet" title={s.text} onClick={() => insertSnippet(s)}>
            <Icon name="plus" size={12} />
            {s.trigger}
          </button>
        ))}
      </div>

      <div className="rewrite-body">
        <textarea
          className="rewrite-text"
          aria-label="Text"
          placeholder="Selected text appears here…"
          value={rw.text}
          onChange={(e) => rw.setText(e.target.value)}
        />
        {notice && (
          <p className="rewrite-notice" role="alert" data-testid="rewrite-notice">
            {notice}
          </p>
        )}
        <div className="rewrite-result selectable" data-testid="rewrite-result" aria-live="polite">
          {rw.error ? (
            <div className="rewrite-error" role="alert" data-testid="rewrite-error">
              {rw.cut && <CutShort text={rw.cut} testId="rewrite-cut" />}
              <strong>The rewrite failed.</strong> {rw.error}{" "}
              <button type="button" className="rewrite-retry" onClick={rw.retry} data-testid="rewrite-retry">
                Try again
              </button>
            </div>
          ) : rw.running ? (
            rw.streamed || <span className="rewrite-hint">Writing…</span>
          ) : showingDiff ? (
            <span data-testid="rewrite-diff">
              {wordDiff(rw.text, rw.result).map((p, i) =>
                p.t === "same" ? (
                  <span key={i}>{p.w}</span>
                ) : p.t === "del" ? (
                  <del key={i} className="diff-del">
                    {p.w}
                  </del>
                ) : (
                  <ins key={i} className="diff-ins">
                    {p.w}
                  </ins>
                ),
              )}
            </span>
          ) : (
            rw.result || <span className="rewrite-hint">The rewrite appears here.</span>
          )}
        </div>
      </div>

      <footer className="rewrite-foot">
        <input
          className="rewrite-instruction"
          aria-label="Instruction"
          placeholder="Or type an instruction…"
          value={instruction}
          onChange={(e) => setInstruction(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") go();
          }}
        />
        <button className="rewrite-button" disabled={!instruction.trim() || rw.running} onClick={go}>
          Go
        </button>
        <label className="rewrite-check" title="Show what changed, word by word">
          <input type="checkbox" checked={showDiff} onChange={(e) => setShowDiff(e.target.checked)} /> changes
        </label>
        {codeModeOn && (
          <button
            className="rewrite-button"
            title="Spoken punctuation and casing commands to code"
            disabled={!rw.text.trim()}
            onClick={rw.codeMode}
          >
            {"{ }"} Code
          </button>
        )}
        <button
          className="rewrite-button"
          disabled={rw.result === ""}
          onClick={() => {
            setNotice("");
            void copyText(rw.result).catch(refused);
          }}
        >
          <Icon name="copy" size={14} /> Copy
        </button>
        <button
          className="rewrite-button primary"
          disabled={rw.result === ""}
          onClick={() => void api.selectionReplace(rw.result).catch((e) => rw.fail(errorText(e)))}
        >
          Replace selection
        </button>
      </footer>
    </div>
  );
}
