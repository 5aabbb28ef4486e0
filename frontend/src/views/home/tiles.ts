// The feature tiles of the home view, in their order.
import type { ViewId } from "../../app/views";
import type { NativeCaps } from "../../lib/contract";
import type { IconName } from "../../lib/icons";
import type { PreviewKind } from "./FeaturePreview";

export interface Tile {
  view: ViewId;
  /** a session-storage hint the view reads when it opens */
  hint?: [key: string, value: string];
  title: string;
  description: string;
  icon: IconName;
  capability?: string;
  /** tools without a pack to recommend: ready once every model pack of this capability is installed */
  toolModels?: string;
  builtIn: (native: NativeCaps) => boolean;
  preview?: PreviewKind;
}

const always = () => true;
const docs = (n: NativeCaps) => n.pdf === true && n.ocr === true;

export const tiles: readonly Tile[] = [
  { view: "dictation", title: "Dictation", description: "Hold a key, speak, the words appear.", icon: "mic", capability: "dictation", builtIn: (n) => n.sttOnDevice === true, preview: "dictation" },
  { view: "readaloud", title: "Read aloud", description: "Any text, in a voice from this computer.", icon: "speaker", capability: "tts", builtIn: (n) => n.tts === true, preview: "read" },
  { view: "studio", title: "Studio", description: "Recordings and meetings into text.", icon: "studio", capability: "transcribe", builtIn: (n) => n.sttOnDevice === true, preview: "studio" },
  { view: "documents", title: "Documents", description: "PDFs, Office and images, converted.", icon: "doc", builtIn: docs },
  { view: "studio", hint: ["studio_tab", "record"], title: "Record screen", description: "Video, sound, transcript, chapters.", icon: "video", builtIn: always },
  { view: "documents", hint: ["documents_tab", "extract"], title: "Extract data", description: "Statements and receipts to CSV.", icon: "grid", builtIn: docs },
  { view: "photo", title: "Photo", description: "Cut out, erase, blur by depth.", icon: "image", toolModels: "photo", builtIn: (n) => n.removeBg === true },
  { view: "screen", title: "Screen", description: "Drag over anything and ask.", icon: "scan", capability: "vision", builtIn: (n) => n.ocr === true },
  { view: "live", title: "Live captions", description: "Subtitles for any call or video.", icon: "wave", builtIn: (n) => n.sttOnDevice === true },
  { view: "chat", title: "Chat", description: "A language model, fully offline.", icon: "chat", capability: "chat", builtIn: (n) => n.foundationModels === true },
  { view: "translate", title: "Translate", description: "Thirty languages, no internet.", icon: "translate", capability: "translate", builtIn: (n) => n.foundationModels === true },
  { view: "notes", title: "Notes", description: "Markdown you own, with voice memos.", icon: "notes", builtIn: always },
];
