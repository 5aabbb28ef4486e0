import type { DragOptions } from "./dragOut";

/** Drags result files out of the window, loading the drag-out script on first use. */
export function dragFiles(options: DragOptions, onEvent?: (event: unknown) => void): Promise<void> {
  return import("./dragOut").then((m) => m.startDrag(options, onEvent));
}
