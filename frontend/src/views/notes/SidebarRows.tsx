// Rows of the notes side bar: folders of the tree and notes of a list.
import type { FolderNode, NoteSummary } from "../../lib/contract";
import { Icon } from "../../lib/icons";

export function FolderRow({
  node,
  depth,
  expanded,
  current,
  onToggle,
  onChoose,
  onNewNote,
}: {
  node: FolderNode;
  depth: number;
  expanded: Record<string, boolean>;
  current: string;
  onToggle: (rel: string) => void;
  onChoose: (rel: string) => void;
  onNewNote: (rel: string) => void;
}) {
  const open = expanded[node.rel] === true;
  return (
    <>
      <div
        className={node.rel === current ? "side-row folder active" : "side-row folder"}
        style={{ paddingLeft: 8 + 16 * depth }}
        onClick={() => onChoose(node.rel)}
        data-rel={node.rel}
      >
        {node.children.length > 0 ? (
          <span
            className="disclosure"
            onClick={(e) => {
              e.stopPropagation();
              onToggle(node.rel);
            }}
          >
            {open ? "▾" : "▸"}
          </span>
        ) : (
          <span className="disclosure" />
        )}
        <Icon name="folder" size={14} />
        <span className="side-name">{node.name}</span>
        <span className="side-count">{node.count}</span>
        <button
          className="side-plus"
          title={`New note in ${node.name}`}
          onClick={(e) => {
            e.stopPropagation();
            onNewNote(node.rel);
          }}
        >
          <Icon name="plus" size={12} />
        </button>
      </div>
      {open &&
        node.children.map((child) => (
          <FolderRow
            key={child.rel}
            node={child}
            depth={depth + 1}
            expanded={expanded}
            current={current}
            onToggle={onToggle}
            onChoose={onChoose}
            onNewNote={onNewNote}
          />
        ))}
    </>
  );
}

export function NoteRow({ note, active, onOpen }: { note: Pick<NoteSummary, "rel" | "title" | "preview" | "pinned" | "too_large">; active: boolean; onOpen: () => void }) {
  return (
    <div className={active ? "side-row note active" : "side-row note"} onClick={onOpen} data-rel={note.rel} title={note.preview}>
      <Icon name="doc" size={14} />
      <span className="side-name">{note.title}</span>
      {note.too_large && <span className="muted">too large to open here</span>}
      {note.pinned && <Icon name="pin" size={12} />}
    </div>
  );
}
