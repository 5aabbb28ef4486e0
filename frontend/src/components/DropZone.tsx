import { useEffect, useRef, useState } from "react";
import { dialogs, onDrop, type DropEvent } from "../lib/bridge";
import { Icon } from "../lib/icons";
import { useLatest } from "../lib/latest";

/** The lower-cased extension of a path, or the whole path when it has none. */
export function extensionOf(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return (dot >= 0 ? name.slice(dot + 1) : path).toLowerCase();
}

const inside = (el: HTMLElement | null, { x, y }: DropEvent["position"]) => {
  if (!el) return false;
  const r = el.getBoundingClientRect();
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
};

/**
 * A box that takes files dropped on it or chosen with the open dialog. Several zones can share a
 * view: each one reacts only to a drag whose pointer is over its own box.
 */
export function DropZone({
  onFiles,
  accept,
  label,
  hint,
  compact = false,
}: {
  onFiles: (paths: string[]) => void;
  accept?: readonly string[];
  label: string;
  hint?: string;
  compact?: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [exts, setExts] = useState<string[] | null>(null);
  const take = useLatest(onFiles);

  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    onDrop((e) => {
      const over = inside(box.current, e.position);
      if (e.type === "leave" || !over) {
        setExts(null);
        return;
      }
      if (e.type === "drop") {
        setExts(null);
        if (e.paths.length) take.current(e.paths);
        return;
      }
      setExts([...new Set(e.paths.map(extensionOf))].slice(0, 5));
    })
      .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
      // outside the shell there are no drops to hear of; "Choose file…" still works
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, [take]);

  const accepted = (ext: string) => !accept || accept.includes(ext);
  const hovered = exts !== null;
  const allFine = exts?.every(accepted) ?? true;

  const choose = async () => {
    try {
      const picked = await dialogs.open({
        multiple: true,
        filters: accept?.length ? [{ name: "Supported", extensions: [...accept] }] : undefined,
      });
      if (!picked) return;
      const paths = Array.isArray(picked) ? picked : [picked];
      if (paths.length) onFiles(paths);
    } catch {
      // no dialog outside the shell
    }
  };

  return (
    <div
      ref={box}
      className={["dropzone", compact && "compact", hovered && "hover", hovered && !allFine && "mixed"]
        .filter(Boolean)
        .join(" ")}
      data-testid="dropzone"
    >
      <div className="dropzone-label">
        {hovered && exts.length ? (allFine ? "Drop to add" : "Some of these are not supported here") : label}
      </div>
      {hovered && exts.length ? (
        <div className="dropzone-exts">
          {exts.map((ext) => (
            <span key={ext} className={accepted(ext) ? "ext" : "ext ext-bad"}>
              .{ext}
            </span>
          ))}
        </div>
      ) : (
        hint && <div className="dropzone-hint">{hint}</div>
      )}
      <button type="button" className="quiet" onClick={choose}>
        <Icon name="folder" size={16} /> Choose file…
      </button>
    </div>
  );
}
