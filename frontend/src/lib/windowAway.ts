/**
 * Marks the page's root while its window is in the background (hidden, or another window has the
 * keyboard). The endless decorations of Home and the welcome tour rest then: nobody watches them,
 * and where pages are drawn in software each of their frames is a repaint of its own.
 */
export function watchWindowAway(doc: Document = document): () => void {
  const win = doc.defaultView!;
  const update = () => doc.documentElement.toggleAttribute("data-window-away", doc.hidden || !doc.hasFocus());
  win.addEventListener("focus", update);
  win.addEventListener("blur", update);
  doc.addEventListener("visibilitychange", update);
  update();
  return () => {
    win.removeEventListener("focus", update);
    win.removeEventListener("blur", update);
    doc.removeEventListener("visibilitychange", update);
  };
}
