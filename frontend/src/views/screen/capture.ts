// A region captured through the shortcut or the tray arrives as "screen-captured" while the Screen
// view may not be shown yet; the frame switches to the view, which must then show that picture.
// A shown view takes the event itself; otherwise the frame leaves the path here for the view that
// is about to mount, so exactly one of the two handles each capture.

let shown = 0;
let pending: string | null = null;

/** Called by the frame for every capture. */
export function keepCaptureForView(path: string): void {
  if (shown === 0) pending = path;
}

/**
 * Called by the view as it renders for the first time: the capture it was opened for, if any. It
 * stays pending until the view is shown (`markShown`), as a first render may be thrown away and
 * done again.
 */
export function takeCapture(): string | null {
  return pending;
}

/** Marks the view as shown until the returned function is called. */
export function markShown(): () => void {
  shown++;
  pending = null;
  return () => {
    shown--;
  };
}
