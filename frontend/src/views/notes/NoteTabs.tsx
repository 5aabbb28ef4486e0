// The bar above the editor: the side bar's toggle, the open notes' tabs, and the side panel's
// buttons.
import { Icon } from "../../lib/icons";

export type Panel = "none" | "props" | "ask";

export function NoteTabs({
  tabs,
  active,
  captionOf,
  onChoose,
  onClose,
  onNewNote,
  sideHidden,
  onToggleSide,
  panel,
  onTogglePanel,
}: {
  tabs: string[];
  active: string | null;
  captionOf: (rel: string) => string;
  onChoose: (rel: string) => void;
  onClose: (rel: string) => void;
  onNewNote: () => void;
  sideHidden: boolean;
  onToggleSide: () => void;
  panel: Panel;
  onTogglePanel: (which: Exclude<Panel, "none">) => void;
}) {
  return (
    <div className="notes-tabs" data-window-drag>
      <button className="icon-btn" title={sideHidden ? "Show notes list" : "Hide notes list"} onClick={onToggleSide}>
        <Icon name="panel" size={16} />
      </button>
      <div className="tab-strip">
        {tabs.map((rel) => (
          <div key={rel} className={rel === active ? "note-tab active" : "note-tab"} data-rel={rel} onClick={() => onChoose(rel)}>
            <span>{captionOf(rel)}</span>
            <button
              className="tab-x"
              aria-label="Close tab"
              onClick={(e) => {
                e.stopPropagation();
                onClose(rel);
              }}
            >
              <Icon name="x" size={10} />
            </button>
          </div>
        ))}
        <button className="icon-btn" title="New note" onClick={onNewNote}>
          <Icon name="plus" size={14} />
        </button>
      </div>
      <button className={panel === "props" ? "icon-btn on" : "icon-btn"} title="Properties" onClick={() => onTogglePanel("props")}>
        <Icon name="info" size={16} />
      </button>
      <button className={panel === "ask" ? "icon-btn on" : "icon-btn"} title="Ask your notes" onClick={() => onTogglePanel("ask")}>
        <Icon name="sparkle" size={16} />
      </button>
    </div>
  );
}
