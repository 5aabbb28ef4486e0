import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { Icon } from "../lib/icons";
import { fixedItems, hitItem, type PaletteDeps, type PaletteItem } from "./items";
import { rankItems } from "./rank";
import { useNoteHits } from "./useNoteHits";
import { useLatest } from "../lib/latest";

const FOCUS_DELAY_MS = 30;

export function CommandPalette({ open, ...deps }: PaletteDeps & { open: boolean }) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);

  // the items are built once; their actions reach the frame through the latest callbacks
  const latest = useLatest(deps);
  const fixed = useMemo(
    () =>
      fixedItems({
        setView: (v) => latest.current.setView(v),
        openNote: (rel) => latest.current.openNote(rel),
        toast: (text, error) => latest.current.toast(text, error),
        close: () => latest.current.close(),
      }),
    [latest],
  );

  const hits = useNoteHits(open, query);
  const items = useMemo(
    () => rankItems(query, fixed, hits.map((h) => hitItem(h, (rel) => latest.current.openNote(rel)))),
    [query, fixed, hits, latest],
  );

  // each opening starts blank, and a new query or new hits select the first item again
  const [seen, setSeen] = useState({ open, query, hits: hits.length });
  if (seen.open !== open || seen.query !== query || seen.hits !== hits.length) {
    const opening = open && !seen.open;
    setSeen({ open, query: opening ? "" : query, hits: hits.length });
    if (opening) setQuery("");
    setSelected(0);
  }

  useEffect(() => {
    if (!open) return;
    const timer = setTimeout(() => input.current?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [open]);


  // Escape closes even when the focus has left the input
  useEffect(() => {
    if (!open) return;
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      latest.current.close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [latest, open]);

  useEffect(() => {
    const row = list.current?.querySelector<HTMLElement>(`[data-index="${selected}"]`);
    row?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);

  if (!open) return null;

  const run = (item: PaletteItem | undefined) => {
    if (!item) return;
    const pending = item.run();
    if (pending) void pending.finally(() => latest.current.close());
    else latest.current.close();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const moves: Record<string, () => void> = {
      ArrowDown: () => setSelected((s) => Math.min(s + 1, items.length - 1)),
      ArrowUp: () => setSelected((s) => Math.max(s - 1, 0)),
      Enter: () => run(items[selected]),
      Escape: () => deps.close(),
    };
    const move = moves[e.key];
    if (!move) return;
    e.preventDefault();
    move();
  };

  return (
    <div className="palette-backdrop" onMouseDown={(e) => e.target === e.currentTarget && deps.close()}>
      <div className="palette" role="dialog" aria-label="Search and commands" onKeyDown={onKeyDown}>
        <div className="palette-input">
          <Icon name="grid" size={17} />
          <input
            ref={input}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            placeholder="Search notes, jump anywhere, run a job…"
            aria-label="Search or command"
            spellCheck={false}
          />
        </div>
        <div className="palette-list" ref={list} role="listbox">
          {items.length === 0 && (
            <div className="palette-empty">Nothing matches. Try a view, a job, or a word from a note.</div>
          )}
          {items.map((item, i) => (
            <div key={item.id} className="palette-row-wrap">
              {(i === 0 || items[i - 1].group !== item.group) && (
                <div className="palette-heading">{item.group}</div>
              )}
              <div
                className={i === selected ? "palette-row selected" : "palette-row"}
                role="option"
                aria-selected={i === selected}
                data-index={i}
                data-id={item.id}
                onMouseEnter={() => setSelected(i)}
                onClick={() => run(item)}
              >
                <Icon name={item.icon} size={17} />
                <span className="palette-title">{item.title}</span>
                <span className="palette-detail">{item.detail ?? ""}</span>
              </div>
            </div>
          ))}
        </div>
        <div className="palette-footer">
          <span>↑↓ move</span>
          <span>↩ open</span>
          <span>esc close</span>
        </div>
      </div>
    </div>
  );
}
