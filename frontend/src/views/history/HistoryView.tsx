import { useCallback, useEffect, useMemo, useState } from "react";
import type { ViewProps } from "../../app/context";
import { Chip, PageHead } from "../../components";
import { api } from "../../lib/api";
import { copyText } from "../../lib/clipboard";
import type { HistoryEntry } from "../../lib/contract";
import { formatWhen } from "../../lib/format";
import { toastError } from "../../lib/text";
import { Icon } from "../../lib/icons";
import { engineLabel, filterEntries, HISTORY_LIMIT, historySummary } from "./logic";
import "./history.css";

/** Every stored dictation, newest first, with a filter, copying, the daily note and clearing. */
export function HistoryView({ ctx }: ViewProps) {
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [query, setQuery] = useState("");
  const { toast } = ctx;

  const load = useCallback(
    () =>
      api
        .historyList(HISTORY_LIMIT)
        .then((list) => setEntries(Array.isArray(list) ? list : []))
        .catch((e) => toastError(toast, e)),
    [toast],
  );
  useEffect(() => {
    void load();
  }, [load]);

  const shown = useMemo(() => filterEntries(entries, query), [entries, query]);
  // A row keeps its key while the filter changes, so typing in the filter only removes rows; two
  // dictations may share a second, so the place in the loaded list tells them apart.
  const place = useMemo(() => new Map(entries.map((e, i) => [e, i])), [entries]);

  const clear = () => {
    if (!window.confirm("Delete all dictation history?")) return;
    void api
      .historyClear()
      .then(load)
      .catch((e) => toastError(toast, e));
  };

  const addToDaily = (text: string) =>
    void api
      .notesDaily()
      .then((note) => api.notesAppend(note.rel, `- ${text}`))
      .then(() => toast("Added to today's note"))
      .catch((e) => toastError(toast, e));

  return (
    <div className="view history-view" data-testid="history-view">
      <PageHead
        eyebrow="History"
        title="Everything you said."
        sub={<span data-testid="history-summary">{historySummary(entries)}</span>}
        right={
          <div className="history-tools">
            <input
              className="history-search"
              type="search"
              aria-label="Search"
              placeholder="Search…"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
            <button type="button" className="danger-button" onClick={clear}>
              <Icon name="trash" size={15} /> Clear
            </button>
          </div>
        }
      />
      {shown.length === 0 ? (
        <div className="card history-empty">Nothing here yet.</div>
      ) : (
        <div className="card history-list">
          {shown.map((e) => (
            <div className="history-row" key={`${e.ts}:${place.get(e)}`} data-testid="history-row">
              <div className="history-main">
                <div className="history-text selectable">{e.text}</div>
                <div className="history-meta">
                  <span>{formatWhen(e.ts)}</span>
                  <span>· {engineLabel(e.engine, ctx.packs)}</span>
                  {typeof e.seconds === "number" && <span>· {e.seconds.toFixed(1)}s</span>}
                  {e.cleaned && <span className="lime-chip">cleaned</span>}
                  {e.pasted && <Chip tone="ready">typed</Chip>}
                </div>
              </div>
              <div className="history-actions">
                <button type="button" className="icon-button" title="Copy" aria-label="Copy" onClick={() => void copyText(e.text).catch((err) => toastError(toast, err))}>
                  <Icon name="copy" size={16} />
                </button>
                <button
                  type="button"
                  className="icon-button"
                  title="Add to today's note"
                  aria-label="Add to today's note"
                  onClick={() => addToDaily(e.text)}
                >
                  <Icon name="notes" size={16} />
                </button>
              </div>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
