// The Documents view: a hub of document jobs in three groups, each opening its own workspace, and
// the "To Markdown" tab.
import { useEffect, useEffectEvent, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import { flushSync } from "react-dom";
import type { ViewProps } from "../../app/context";
import { Chip, DropZone, PageHead } from "../../components";
import { MarkdownTab } from "./MarkdownTab";
import { ToolArt } from "./ToolArt";
import { ToolSpace } from "./ToolSpace";
import { documentTools, takesFiles, toolById, toolGroups, type DocumentTool } from "./tools";
import { baseName } from "./workspace";
import "./documents.css";
import { useLatest } from "../../lib/latest";

const TABS = [
  { value: "tools", label: "Tools", hint: "Convert, PDF jobs, extract data" },
  { value: "read", label: "To Markdown", hint: "Clean text out of any document" },
];

/** Reads and removes a one-shot hand-over key; null when it is not set or storage is refused. */
function takeHandOver(key: string): string | null {
  try {
    const value = sessionStorage.getItem(key);
    if (value !== null) sessionStorage.removeItem(key);
    return value;
  } catch {
    return null;
  }
}

/** Runs a change inside a view transition where the system has them and motion is welcome. A
 *  transition waits for the next frame before it changes the page; when no frame comes soon (a
 *  window the compositor does not draw), the change is made at once and the transition skipped. */
function withTransition(change: () => void) {
  type Transition = { skipTransition?: () => void };
  const doc = document as Document & { startViewTransition?: (update: () => void) => Transition };
  const reduced = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  if (typeof doc.startViewTransition !== "function" || reduced) {
    change();
    return;
  }
  let done = false;
  const apply = () => {
    if (done) return;
    done = true;
    flushSync(change);
  };
  const transition = doc.startViewTransition(apply);
  setTimeout(() => {
    if (done) return;
    transition.skipTransition?.();
    apply();
  }, 150);
}

/** The card to move to from `from` for an arrow key, or none. */
function cardFor(key: string, cards: HTMLElement[], from: number): HTMLElement | undefined {
  if (key === "ArrowRight") return cards[from + 1];
  if (key === "ArrowLeft") return cards[from - 1];
  const here = cards[from].getBoundingClientRect();
  const down = key === "ArrowDown";
  let best: HTMLElement | undefined;
  let bestGap = Infinity;
  for (const card of cards) {
    const r = card.getBoundingClientRect();
    const gap = down ? r.top - here.top : here.top - r.top;
    if (gap > 0 && Math.abs(r.left - here.left) <= 8 && gap < bestGap) {
      best = card;
      bestGap = gap;
    }
  }
  return best;
}

function onGridKey(e: KeyboardEvent<HTMLDivElement>) {
  if (!["ArrowRight", "ArrowLeft", "ArrowDown", "ArrowUp"].includes(e.key)) return;
  const cards = [...e.currentTarget.querySelectorAll<HTMLElement>(".tool-card")];
  const from = cards.indexOf(document.activeElement as HTMLElement);
  if (from < 0) return;
  e.preventDefault();
  cardFor(e.key, cards, from)?.focus();
}

export function DocumentsView({ ctx }: ViewProps) {
  const { toast } = ctx;
  const [tab, setTab] = useState<"tools" | "read">("tools");
  const [open, setOpen] = useState<{ tool: DocumentTool; initial: string[]; key: number } | null>(null);
  const [selection, setSelection] = useState<string[]>([]);
  const [focused, setFocused] = useState<string | null>(null);
  const opened = useRef(0);
  const latestSelection = useLatest(selection);

  const openTool = (tool: DocumentTool, paths = latestSelection.current) =>
    withTransition(() => {
      setTab("tools");
      setOpen({ tool, initial: takesFiles(tool, paths) ? [...paths] : [], key: ++opened.current });
    });

  const closeTool = () =>
    withTransition(() => {
      setOpen(null);
      setSelection([]);
    });

  const lookForTool = useEffectEvent(() => {
    const id = takeHandOver("documents_tool");
    const tool = id ? toolById(id) : undefined;
    if (tool) openTool(tool);
  });
  // Hand-overs from Home and the command palette; the palette may also write one while this view
  // is already shown, so the key is looked for again now and then.
  useEffect(() => {
    if (takeHandOver("documents_tab") === "extract") {
      setTimeout(() => document.getElementById("group-extract")?.scrollIntoView({ behavior: "smooth", block: "start" }), 60);
    }
    lookForTool();
    const timer = setInterval(lookForTool, 250);
    return () => clearInterval(timer);
  }, []);

  const dropped = (paths: string[]) => {
    setSelection(paths);
    const takers = documentTools.filter((t) => takesFiles(t, paths));
    if (takers.length === 1) openTool(takers[0], paths);
    else if (takers.length === 0) toast("No tool takes that kind of file yet.", true);
  };

  if (open) {
    return (
      <div className="documents" data-testid="documents">
        <ToolSpace key={open.key} tool={open.tool} initial={open.initial} ctx={ctx} close={closeTool} />
      </div>
    );
  }

  const shown = (t: DocumentTool) => selection.length === 0 || takesFiles(t, selection);
  const count = documentTools.filter((t) => takesFiles(t, selection)).length;
  const names = selection.slice(0, 3).map(baseName).join(" · ");
  let delay = 0;

  return (
    <div className="documents" data-testid="documents">
      <PageHead
        eyebrow="Documents"
        title={tab === "tools" ? "Every document job, on this computer." : "Anything to Markdown."}
        sub={
          tab === "tools"
            ? "Pick a job and it opens its own space: add files, choose what you need, watch it work, and see what came out. Nothing is uploaded."
            : "PDFs and scans, Word, PowerPoint, Excel, web pages and photos of text. Scanned pages are read with on-device OCR."
        }
        tabs={TABS}
        tab={tab}
        onTab={(v) => setTab(v as "tools" | "read")}
      />

      {tab === "read" ? (
        <MarkdownTab ctx={ctx} />
      ) : (
        <>
          <div className="hub-drop">
            <DropZone
              compact
              onFiles={dropped}
              label={
                selection.length === 0
                  ? "Drop any file here to see what you can do with it"
                  : `${selection.length} ${selection.length === 1 ? "file" : "files"} ready. Pick a job below.`
              }
              hint={
                selection.length === 0
                  ? "images, pdf, docx, pptx, xlsx, html, txt, md, video, audio"
                  : names + (selection.length > 3 ? ` · +${selection.length - 3}` : "")
              }
            />
            {selection.length > 0 && (
              <div className="hub-selection">
                <Chip tone="lime">{`${count} jobs take these files`}</Chip>
                <button type="button" className="quiet" onClick={() => setSelection([])}>
                  Clear
                </button>
              </div>
            )}
          </div>

          {toolGroups.map((g) => {
            const tools = documentTools.filter((t) => t.group === g.id && shown(t));
            if (!tools.length) return null;
            return (
              <section key={g.id} id={`group-${g.id}`} className="tool-group">
                <div className="tool-group-head">
                  <h2>{g.title}</h2>
                  <span className="field-hint">{g.sub}</span>
                </div>
                <div className="tool-grid" onKeyDown={onGridKey}>
                  {tools.map((t, i) => (
                    <button
                      key={t.id}
                      type="button"
                      className={i === 0 ? "tool-card card lead" : "tool-card card"}
                      data-tool={t.id}
                      title={t.blurb}
                      style={{ animationDelay: `${22 * delay++}ms` }}
                      onFocus={() => setFocused(t.id)}
                      onClick={() => openTool(t)}
                    >
                      <ToolArt id={t.id} />
                      <strong
                        className="tool-card-title"
                        style={focused === t.id ? ({ viewTransitionName: "tool-hero" } as CSSProperties) : undefined}
                      >
                        {t.title}
                      </strong>
                      <span className="tool-card-short">{t.short}</span>
                    </button>
                  ))}
                </div>
              </section>
            );
          })}
        </>
      )}
    </div>
  );
}
