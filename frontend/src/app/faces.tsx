import { lazy, Suspense, type ReactElement } from "react";
import { AppShell } from "./AppShell";
import { watchWindowAway } from "../lib/windowAway";

// The palette and captions pages are fetched only in their own windows.
const RewritePalette = lazy(() => import("../rewrite/RewritePalette").then((m) => ({ default: m.RewritePalette })));
const CaptionsOverlay = lazy(() => import("../views/live/CaptionsOverlay").then((m) => ({ default: m.CaptionsOverlay })));

/** The face of the page for the window it was loaded in; any unknown label gets the main frame. */
export function faceFor(label: string): ReactElement {
  switch (label) {
    case "palette":
      return (
        <Suspense fallback={null}>
          <RewritePalette />
        </Suspense>
      );
    case "captions":
      return (
        <Suspense fallback={null}>
          <CaptionsOverlay />
        </Suspense>
      );
    default:
      return <AppShell />;
  }
}

/** The palette and captions windows are translucent; only the main window paints a ground. */
export function prepareDocument(label: string): void {
  if (label === "main") {
    watchWindowAway();
    return;
  }
  document.documentElement.style.background = "transparent";
  document.body.style.background = "transparent";
}
