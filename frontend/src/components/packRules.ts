// The rules that choose and install packs, shared by every view that offers a model.
import type { Pack, PackProgress } from "../lib/contract";
import { isDownloading } from "../lib/packs";

export type Tier = "A" | "B" | "C";

/** An entry of a model or engine picker: a built-in engine has no pack. */
export interface EngineOption {
  value: string;
  label: string;
  installed: boolean;
  pack?: Pack;
}

const TIER_RANK: Record<string, number> = { A: 0, B: 1, C: 2 };

/** A missing or unknown tier counts as the smallest one. */
export const tierRank = (tier: string | null | undefined): number => TIER_RANK[tier ?? ""] ?? 0;

/** Whether a download of the pack is running, by the list's flag or by its progress record. */
export const packBusy = (pack: Pack | undefined, entry: PackProgress | undefined): boolean =>
  !!pack?.downloading || isDownloading(entry);

/** The percent of a download, or undefined while its size is unknown. */
export function downloadPercent(entry: PackProgress | undefined): number | undefined {
  if (!entry || !entry.total) return undefined;
  return Math.round((entry.downloaded / entry.total) * 100);
}

const hasSource = (p: Pack) => !!p.url || (p.files?.length ?? 0) > 0;

/** Whether the pack can be fetched at all: an address, a file list or a repository. */
export const downloadable = (p: Pack) => hasSource(p) || !!p.repo;

/** The pack to offer for a capability on a machine of this tier: the most capable that fits, smallest first. */
export function recommendedPack(packs: readonly Pack[], capability: string, tier: string | null | undefined): Pack | undefined {
  const limit = tierRank(tier);
  const fitting = packs
    .map((pack, index) => ({ pack, index }))
    .filter(
      ({ pack }) =>
        pack.kind === "model" &&
        hasSource(pack) &&
        (pack.capabilities ?? []).includes(capability) &&
        tierRank(pack.tier_min) <= limit &&
        !pack.experimental,
    );
  fitting.sort(
    (a, b) =>
      tierRank(b.pack.tier_min) - tierRank(a.pack.tier_min) || a.pack.size_mb - b.pack.size_mb || a.index - b.index,
  );
  return fitting[0]?.pack;
}

/** Starts the downloads that make a pack usable: its engine (when missing) and the pack, side by side. */
export function installWithEngine(
  pack: Pack | null | undefined,
  packs: readonly Pack[],
  install: (id: string) => unknown,
): void {
  if (!pack) return;
  if (pack.engine) {
    const engine = packs.find((p) => p.id === pack.engine);
    if (engine && !engine.installed && !engine.downloading) void install(engine.id);
  }
  void install(pack.id);
}

const withCapability = (packs: readonly Pack[], kind: Pack["kind"], capability: string) =>
  packs.filter((p) => p.kind === kind && (p.capabilities ?? []).includes(capability));

const packOption = (p: Pack, value = p.id, label = p.label): EngineOption => ({
  value,
  label,
  installed: p.installed,
  pack: p,
});

/** Speech recognition: the desktop's own recogniser, the model packs, then the GPU packs. */
export function sttOptions(packs: readonly Pack[], builtIn: boolean | undefined): EngineOption[] {
  return [
    { value: "apple", label: "Built-in recognition (PocketSphinx, US English)", installed: !!builtIn },
    ...withCapability(packs, "model", "transcribe").map((p) => packOption(p)),
    ...withCapability(packs, "mlx", "transcribe").map((p) => packOption(p, `py-stt:${p.repo}`, `${p.label} (GPU)`)),
  ];
}

/** Speech synthesis: the system voices, the model packs, then the GPU packs. */
export function voiceOptions(packs: readonly Pack[], builtIn: boolean | undefined): EngineOption[] {
  return [
    { value: "apple", label: "System voices (espeak-ng)", installed: !!builtIn },
    ...withCapability(packs, "model", "tts").map((p) => packOption(p)),
    ...withCapability(packs, "mlx", "tts").map((p) =>
      packOption(p, p.capabilities.includes("clone") ? "py-clone" : "py-tts", `${p.label} (GPU)`),
    ),
  ];
}

/** Language models: a system model only where the desktop has one, then the model packs. */
export function chatOptions(packs: readonly Pack[], builtIn: boolean | undefined): EngineOption[] {
  const own: EngineOption[] = builtIn ? [{ value: "apple", label: "System language model (built in)", installed: true }] : [];
  return [...own, ...withCapability(packs, "model", "chat").map((p) => packOption(p))];
}
