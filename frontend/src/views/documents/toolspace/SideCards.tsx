// The cards beside a tool's first steps: how it works, and what runs where.
import type { DocumentTool } from "../tools";

function engineText(tool: DocumentTool): string {
  if (tool.group === "extract") return "poppler text or Tesseract OCR, then geometry";
  if (tool.id === "transcript") return "The recognition model from Studio";
  if (tool.id === "media") return "FFmpeg, the system encoders";
  if (tool.id === "ocr") return "Tesseract OCR into the PDF with qpdf";
  return "poppler, qpdf and libvips, built in";
}

export function SideCards({ tool }: { tool: DocumentTool }) {
  return (
    <>
      <div className="card ts-side-card">
        <div className="eyebrow">How it works</div>
        <ol className="ts-how">
          {tool.how.map((h, i) => (
            <li key={i}>
              <span className="ts-how-n">{i + 1}</span>
              {h}
            </li>
          ))}
        </ol>
      </div>
      <div className="card ts-side-card">
        <div className="eyebrow">What runs where</div>
        <dl className="ts-pairs">
          <dt>engine</dt>
          <dd>{engineText(tool)}</dd>
          <dt>network</dt>
          <dd>None</dd>
          <dt>output</dt>
          <dd>{tool.multi ? "Next to the originals" : "Next to the original"}</dd>
        </dl>
      </div>
    </>
  );
}
