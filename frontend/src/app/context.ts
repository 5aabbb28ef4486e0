import type { Caps } from "../lib/caps";
import type { PacksHook } from "../lib/packs";
import type { Reader } from "../lib/reader";
import type { ViewId } from "./views";

/** What the frame hands to every view, as its only input `ctx`. */
export interface ViewContext extends PacksHook {
  caps: Caps | null;
  /** shows a message; `cause` is the failure it tells of; answers the message's serial */
  toast: (text: string, error?: boolean, cause?: unknown) => number | void;
  /** takes the message of that serial down, when it is still shown */
  dismissToast?: (serial: number) => void;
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
