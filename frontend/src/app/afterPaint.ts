/**
 * Runs `work` once the current frame has been painted and the page has a moment to spare, so
 * that work meant for later never delays the first paint. Returns a cancel function.
 */
export function afterPaint(work: () => void, idleWaitMs = 2000): () => void {
  let cancelled = false;
  let cancelIdle = () => {};
  const idle = () => {
    if (cancelled) return;
    if (typeof window.requestIdleCallback === "function") {
      const id = window.requestIdleCallback(() => !cancelled && work(), { timeout: idleWaitMs });
      cancelIdle = () => window.cancelIdleCallback(id);
    } else {
      const id = window.setTimeout(() => !cancelled && work(), 0);
      cancelIdle = () => window.clearTimeout(id);
    }
  };
  // the second frame callback runs after the first frame has been painted
  const first = requestAnimationFrame(() => {
    if (!cancelled) requestAnimationFrame(idle);
  });
  return () => {
    cancelled = true;
    cancelAnimationFrame(first);
    cancelIdle();
  };
}
