// The "To Markdown" tab: one document read as Markdown, and web pages clipped into the vault.
import { useState } from "react";
import type { ViewContext } from "../../app/context";
import { Chip, DropZone, JobProgress, ProgressRing } from "../../components";
import { api } from "../../lib/api";
import { dialogs } from "../../lib/bridge";
import { copyText } from "../../lib/clipboard";
import type { OpenedDocument } from "../../lib/contract";
import { countOf, countWords } from "../../lib/format";
import { Icon } from "../../lib/icons";
import { baseName, markdownPath, markdownTitle } from "./workspace";
import { toastError } from "../../lib/text";


const ACCEPT = [
  "pdf", "docx", "pptx", "xlsx", "html", "htm", "png", "jpg", "jpeg", "heic", "tiff", "webp", "txt", "md", "csv", "json",
];


export function MarkdownTab({ ctx }: { ctx: ViewContext }) {
  const { toast, openNote } = ctx;
  const [busy, setBusy] = useState<string | null>(null);
  const [doc, setDoc] = useState<OpenedDocument | null>(null);
  const [link, setLink] = useState("");

  const read = async (paths: string[]) => {
    const path = paths[0];
    if (!path) return;
    setBusy(baseName(path));
    setDoc(null);
    try {
      setDoc(await api.convert(path));
    } catch (e) {
      toastError(toast, e);
    } finally {
      setBusy(null);
    }
  };

  const attempt = (job: () => Promise<void>) => job().catch((e) => toastError(toast, e));

  const copy = () => doc && attempt(() => copyText(doc.markdown));

  const saveMd = () =>
    doc &&
    attempt(async () => {
      const path = await dialogs.save({
        defaultPath: markdownPath(doc.source),
        filters: [{ name: "Markdown", extensions: ["md"] }],
      });
      if (!path) return;
      await api.saveTextFile(path, doc.markdown);
      toast("Saved");
    });

  const saveNote = () =>
    doc &&
    attempt(async () => {
      const note = await api.notesCreate("Inbox", markdownTitle(doc.markdown), doc.markdown);
      toast("Saved to Notes");
      openNote(note.rel);
    });

  const clip = async () => {
    const url = link.trim();
    if (!url || busy) return;
    setBusy(url);
    try {
      const note = await api.notesClipUrl(url);
      toast(`Saved “${note.title}”`);
      setLink("");
      openNote(note.rel);
    } catch (e) {
      toastError(toast, e);
    } finally {
      setBusy(null);
    }
  };

  return (
    <div className="md-tab">
      <div className="md-left">
        {busy ? (
          <div className="card md-busy" data-testid="md-busy">
            <ProgressRing size={28} />
            <span>{busy}</span>
            <JobProgress task="convert" />
          </div>
        ) : (
          <DropZone
            onFiles={(paths) => void read(paths)}
            accept={ACCEPT}
            label="Drop a document or image here"
            hint="pdf, docx, pptx, xlsx, html, png, jpg, heic, txt, md"
          />
        )}
        {doc && (
          <div className="card md-doc" data-testid="md-doc">
            <div className="md-chips">
              <Chip tone="ready">{doc.kind}</Chip>
              {doc.pages > 1 && <Chip>{countOf(doc.pages, "page")}</Chip>}
              {doc.ocr_used && (
                <Chip tone="lime">
                  <Icon name="scan" size={12} /> OCR
                </Chip>
              )}
              <Chip>{countOf(countWords(doc.markdown), "word")}</Chip>
            </div>
            <div className="md-actions">
              <button type="button" className="quiet" onClick={() => void copy()}>
                <Icon name="copy" size={14} /> Copy
              </button>
              <button type="button" className="quiet" onClick={() => void saveMd()}>
                <Icon name="down" size={14} /> Save .md
              </button>
              <button type="button" className="get primary" onClick={() => void saveNote()}>
                <Icon name="notes" size={14} /> Save to notes
              </button>
            </div>
            <pre className="md-text selectable" data-testid="md-text">
              {doc.markdown}
            </pre>
          </div>
        )}
      </div>
      <aside className="md-right">
        <div className="card md-card">
          <h3>Save the web</h3>
          <p className="field-hint">
            Paste a link. The article is fetched once, stripped of navigation and ads, and kept as clean Markdown in your
            Inbox.
          </p>
          <div className="md-clip">
            <input
              value={link}
              placeholder="https://…"
              onChange={(e) => setLink(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  void clip();
                }
              }}
            />
            <button type="button" className="get" disabled={!link.trim()} onClick={() => void clip()}>
              <Icon name="globe" size={14} /> Clip
            </button>
          </div>
        </div>
        <div className="card md-card">
          <div className="eyebrow">What runs where</div>
          <dl className="ts-pairs">
            <dt>PDF text</dt>
            <dd>poppler, built in</dd>
            <dt>Scans</dt>
            <dd>Tesseract OCR, built in</dd>
            <dt>Office</dt>
            <dd>Parsed natively</dd>
            <dt>Web</dt>
            <dd>Fetched once, converted locally</dd>
          </dl>
        </div>
      </aside>
    </div>
  );
}
