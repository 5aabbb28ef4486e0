import { useEffect, useState } from "react";
import type { ViewContext } from "../../app/context";
import { Chip } from "../../components/basics";
import { api } from "../../lib/api";
import type { AdvisedPack, HardwareAdvice } from "../../lib/contract";
import { formatBytes, formatMegabytes } from "../../lib/format";
import { Icon } from "../../lib/icons";

/** The advice, asked again whenever the number of packs changes; a failure keeps what was there. */
export function useAdvice(packCount: number): HardwareAdvice | null {
  const [advice, setAdvice] = useState<HardwareAdvice | null>(null);
  useEffect(() => {
    let live = true;
    // advice is a hint beside the list: a failed ask keeps the last advice (or none)
    api.hardwareAdvice().then((a) => live && setAdvice(a), () => {});
    return () => {
      live = false;
    };
  }, [packCount]);
  return advice;
}

/** Gets a pack by id with its engine first; a pack already on disk only says so. */
export function getFromAdvice(ctx: ViewContext, id: string, label: string) {
  const pack = ctx.packs.find((p) => p.id === id);
  if (!pack) return;
  if (pack.installed) {
    ctx.toast(`${label} is already downloaded`);
    return;
  }
  const engine = pack.engine ? ctx.packs.find((p) => p.id === pack.engine) : undefined;
  if (engine && !engine.installed) void ctx.install(engine.id);
  void ctx.install(pack.id);
  ctx.toast(`Downloading ${label}…`);
}

function PackList({ title, list }: { title: string; list: AdvisedPack[] }) {
  if (!list.length) return null;
  return (
    <div className="advice-list">
      <h4>{title}</h4>
      {list.map((p) => (
        <div key={p.id} className="advice-pack">
          <span>{p.label}</span>
          <span className="advice-size">{formatMegabytes(p.size_mb)}</span>
          <span className="advice-why">{p.why}</span>
        </div>
      ))}
    </div>
  );
}

/** "What this computer can run": the machine, and per capability what fits it. */
export function HardwarePanel({ ctx, compact = false }: { ctx: ViewContext; compact?: boolean }) {
  const advice = useAdvice(ctx.packs.length);
  const [open, setOpen] = useState<string | null>(null);
  if (!advice) return null;
  const { hardware, groups, disk, notes } = advice;

  return (
    <section className="card hardware" data-testid="hardware-panel">
      <div className="hardware-head">
        <h3>What this computer can run</h3>
        <Chip>{`${hardware.chip} · ${hardware.memory_gb} GB`}</Chip>
      </div>
      <p className="hint">{advice.summary}</p>
      <div className="advice-groups">
        {groups.map((g) => {
          const counts = [
            g.comfortable.length ? `${g.comfortable.length} comfortable` : "",
            g.slow.length ? `${g.slow.length} slow` : "",
            g.too_big.length ? `${g.too_big.length} too big` : "",
          ].filter(Boolean);
          const isOpen = open === g.capability;
          return (
            <div key={g.capability} className={isOpen ? "advice-group open" : "advice-group"}>
              <button
                type="button"
                className="advice-row"
                aria-expanded={isOpen}
                onClick={() => setOpen(isOpen ? null : g.capability)}
              >
                <strong className="advice-label">{g.label}</strong>
                <span className="advice-best">
                  {g.recommended ? (
                    <>
                      Best here: <b>{g.recommended.label}</b> · {formatMegabytes(g.recommended.size_mb)}
                      {g.recommended.installed && " · downloaded"}
                    </>
                  ) : (
                    "Built into this system"
                  )}
                </span>
                <span className="advice-counts">{counts.join(" · ")}</span>
                <span className="advice-mark" aria-hidden="true">
                  {isOpen ? "−" : "+"}
                </span>
              </button>
              {isOpen && (
                <div className="advice-body">
                  <p>
                    {g.does}.{" "}
                    {g.recommended && !g.recommended.installed && (
                      <button
                        type="button"
                        className="get"
                        onClick={() => getFromAdvice(ctx, g.recommended!.id, g.recommended!.label)}
                      >
                        <Icon name="down" size={14} /> Get {g.recommended.label}
                      </button>
                    )}
                  </p>
                  <PackList title="Comfortable on this computer" list={g.comfortable} />
                  <PackList title="Works, but slowly" list={g.slow} />
                  <PackList title="Too big for this computer" list={g.too_big} />
                </div>
              )}
            </div>
          );
        })}
      </div>
      {!compact && (
        <div className="hardware-facts">
          <span>
            <b>on disk</b> {formatMegabytes(disk.packs_mb)} of models · {formatBytes(disk.free_bytes)} free
          </span>
          <span>
            <b>cores</b> {hardware.cores}
          </span>
        </div>
      )}
      {notes.map((n) => (
        <p key={n} className="hint">
          • {n}
        </p>
      ))}
    </section>
  );
}
