import type { NativeCaps } from "../lib/caps";
import type { IconName } from "../lib/icons";

export type ViewId =
  | "home"
  | "notes"
  | "studio"
  | "dictation"
  | "live"
  | "screen"
  | "readaloud"
  | "documents"
  | "photo"
  | "chat"
  | "translate"
  | "automations"
  | "history"
  | "models"
  | "settings";

export interface ViewInfo {
  id: ViewId;
  /** rail group; null for the buttons below the groups */
  group: "Work" | "Tools" | null;
  label: string;
  /** title of the palette's "Go to" item */
  title: string;
  icon: IconName;
  /** capability a model pack can give this view, with the test for the desktop's own support */
  needs?: { capability: string; builtIn: (native: NativeCaps) => boolean };
}

/** A view that a model pack can serve, or the desktop itself when the capability report sets `flag`. */
const needs = (capability: string, flag: keyof NativeCaps) => ({
  capability,
  builtIn: (native: NativeCaps) => native[flag] === true,
});

export const views: readonly ViewInfo[] = [
  { id: "home", group: "Work", label: "Home", title: "Home", icon: "home" },
  { id: "notes", group: "Work", label: "Notes", title: "Notes", icon: "notes" },
  { id: "studio", group: "Work", label: "Studio", title: "Studio", icon: "studio" },
  { id: "dictation", group: "Work", label: "Dictation", title: "Dictation", icon: "mic", needs: needs("dictation", "sttOnDevice") },
  { id: "live", group: "Work", label: "Live", title: "Live captions", icon: "wave" },
  { id: "screen", group: "Tools", label: "Screen", title: "Screen", icon: "scan", needs: needs("vision", "ocr") },
  { id: "readaloud", group: "Tools", label: "Read aloud", title: "Read aloud", icon: "speaker", needs: needs("tts", "tts") },
  { id: "documents", group: "Tools", label: "Documents", title: "Documents", icon: "doc" },
  { id: "photo", group: "Tools", label: "Photo", title: "Photo", icon: "image" },
  { id: "chat", group: "Tools", label: "Chat", title: "Chat", icon: "chat" },
  { id: "translate", group: "Tools", label: "Translate", title: "Translate", icon: "translate" },
  { id: "automations", group: "Tools", label: "Automate", title: "Automate", icon: "folder" },
  { id: "history", group: null, label: "History", title: "History", icon: "clock" },
  { id: "models", group: null, label: "Models", title: "Models", icon: "cube" },
  { id: "settings", group: null, label: "Settings", title: "Settings", icon: "gear" },
];

export const viewInfo = (id: ViewId): ViewInfo => views.find((v) => v.id === id) ?? views[0];
