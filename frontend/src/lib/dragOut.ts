// Loaded on the first drag only (see dragFiles): most sessions never drag a result out.
import { startDrag as shellDrag } from "./bridge";

export interface DragOptions {
  item: string[];
  icon: string;
  mode?: string;
}

/** Starts dragging files out of the window; the shell's outcome goes to `onEvent`. */
export async function startDrag(options: DragOptions, onEvent?: (event: unknown) => void): Promise<void> {
  const outcome = await shellDrag(options.item, { icon: options.icon || undefined, mode: options.mode });
  onEvent?.(outcome);
}
