import { useState } from "react";
import type { ViewProps } from "../../app/context";
import { PageHead } from "../../components/basics";
import { PackCard } from "../../components/PackCard";
import { installWithEngine } from "../../components/packRules";
import { formatMegabytes } from "../../lib/format";
import { HardwarePanel } from "./HardwarePanel";
import "./models.css";
import { toastError } from "../../lib/text";

type Filter = "fits" | "all" | "installed";

const TABS = [
  { value: "fits", label: "Fits this computer" },
  { value: "all", label: "All models" },
  { value: "installed", label: "On disk" },
];

export function ModelsView({ ctx }: ViewProps) {
  const { packs, progress, install, remove, cancel, toast } = ctx;
  const [filter, setFilter] = useState<Filter>("fits");

  const onDisk = packs.filter((p) => p.installed).reduce((sum, p) => sum + p.size_mb, 0);
  const visible = packs.filter((p) => (filter === "all" ? true : filter === "installed" ? p.installed : p.fits_tier));
  const groups: string[] = [];
  for (const p of visible) {
    const g = p.group || "Other";
    if (!groups.includes(g)) groups.push(g);
  }

  const onInstall = (id: string) => installWithEngine(packs.find((p) => p.id === id), packs, install);
  const onRemove = (id: string) => void remove(id).catch((e) => toastError(toast, e));

  return (
    <div className="models" data-testid="models">
      <PageHead
        eyebrow="Models"
        title="All your models in one place."
        sub={`${packs.length} open models and engines, all downloaded on demand and removable. ${formatMegabytes(onDisk)} on disk. The panel below says which of them this computer runs well.`}
        tabs={TABS}
        tab={filter}
        onTab={(v) => setFilter(v as Filter)}
      />
      <HardwarePanel ctx={ctx} compact />
      {groups.map((g) => (
        <section key={g} className="pack-group" data-group={g}>
          <h3>{g}</h3>
          <div className="card pack-list">
            {visible
              .filter((p) => (p.group || "Other") === g)
              .map((p) => (
                <PackCard
                  key={p.id}
                  pack={p}
                  progress={progress[p.id]}
                  onInstall={onInstall}
                  onRemove={onRemove}
                  onCancel={(id) => void cancel(id)}
                />
              ))}
          </div>
        </section>
      ))}
    </div>
  );
}
