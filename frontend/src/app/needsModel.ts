import type { Caps } from "../lib/caps";
import type { Pack } from "../lib/packs";
import type { ViewInfo } from "./views";

const MODEL_KINDS = ["model", "mlx"];

/** Whether a rail item should carry the needs-a-model dot. */
export function needsModel(view: ViewInfo, caps: Caps | null, packs: readonly Pack[]): boolean {
  if (!view.needs) return false;
  const { capability, builtIn } = view.needs;
  if (caps && builtIn(caps.native ?? {})) return false;
  return !packs.some(
    (p) => p.installed && MODEL_KINDS.includes(p.kind) && (p.capabilities ?? []).includes(capability),
  );
}
