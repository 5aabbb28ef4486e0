import type { Caps } from "../lib/caps";
import type { PacksHook } from "../lib/packs";
import type { Reader } from "../lib/reader";
import type { ViewId } from "./views";

/** What the frame hands to every view, as its only input `ctx`. */
export interface ViewContext extends PacksHook {
  caps: Caps | null;
  toast: (text: string, error?: boolean) => void;
  setView: (view: ViewId) => void;
  reloadCaps: () => Promise<void>;
  reader: Reader;
  openNote: (rel: string) => void;
  openRel: string | null;
  setOpenRel: (rel: string | null) => void;
}

export interface ViewProps {
  ctx: ViewContext;
}
