import type { ReactElement } from "react";
import { RewritePalette } from "../rewrite/RewritePalette";
import { AppShell } from "./AppShell";
import { CaptionsOverlay } from "../views/live/CaptionsOverlay";

/** The face of the page for the window it was loaded in; any unknown label gets the main frame. */
export function faceFor(label: string): ReactElement {
  switch (label) {
    case "palette":
      return <RewritePalette />;
    case "captions":
      return <CaptionsOverlay />;
    default:
      return <AppShell />;
  }
}

/** The palette and captions windows are translucent; only the main window paints a ground. */
export function prepareDocument(label: string): void {
  if (label === "main") return;
  document.documentElement.style.background = "transparent";
  document.body.style.background = "transparent";
}
