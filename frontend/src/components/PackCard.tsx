// A pack's row in a list, and the banner a feature shows while it has no model.
import type { ReactNode } from "react";
import type { Pack, PackProgress } from "../lib/contract";
import { formatBytes, formatMegabytes } from "../lib/format";
import { Icon } from "../lib/icons";
import { Chip, ProgressRing } from "./basics";
import { downloadable, downloadPercent, installWithEngine, packBusy } from "./packRules";

/** "12 MB / 80 MB" while bytes arrive with a known total, else the phase word. */
function progressText(entry: PackProgress | undefined, joiner: string, fallback?: string): string {
  if (entry?.phase === "downloading" && entry.total > 0)
    return `${formatBytes(entry.downloaded)}${joiner}${formatBytes(entry.total)}`;
  return fallback ?? entry?.phase ?? "starting";
}

export function PackCard({
  pack,
  progress,
  onInstall,
  onRemove,
  onCancel,
}: {
  pack: Pack;
  progress?: PackProgress;
  onInstall: (id: string) => void;
  onRemove: (id: string) => void;
  onCancel?: (id: string) => void;
}) {
  const fits = pack.fits_tier !== false;
  const facts: ReactNode[] = [formatMegabytes(pack.size_mb)];
  if (pack.license) facts.push(pack.license);
  if (pack.kind === "mlx") facts.push("GPU · Python runtime");
  if (pack.experimental)
    facts.push(
      <span key="x" className="warn-text">
        experimental
      </span>,
    );
  if (!fits) facts.push("needs a bigger computer");

  let right: ReactNode;
  if (packBusy(pack, progress)) {
    right = (
      <>
        <ProgressRing percent={downloadPercent(progress)} />
        <span className="pack-progress">{progressText(progress, " / ")}</span>
        {onCancel && (
          <button
            type="button"
            className="quiet"
            title="Stop this download and delete what has arrived"
            onClick={() => onCancel(pack.id)}
          >
            Stop
          </button>
        )}
      </>
    );
  } else if (pack.installed) {
    right = (
      <>
        <Chip tone="ready">Installed</Chip>
        <button
          type="button"
          className="icon-button"
          title="Remove from disk"
          aria-label="Remove from disk"
          onClick={() => onRemove(pack.id)}
        >
          <Icon name="trash" size={16} />
        </button>
      </>
    );
  } else if (pack.available === false) {
    right = (
      <span title={pack.unavailable_reason}>
        <Chip tone="warn">Not available on this computer</Chip>
      </span>
    );
  } else if (downloadable(pack)) {
    right = fits ? (
      <button type="button" className="get" onClick={() => onInstall(pack.id)}>
        <Icon name="down" size={16} /> Get {formatMegabytes(pack.size_mb)}
      </button>
    ) : (
      <>
        <Chip tone="warn">Too big for this computer</Chip>
        <button
          type="button"
          className="quiet"
          title="It will download, but it is very likely to fail to load"
          onClick={() => onInstall(pack.id)}
        >
          Get anyway
        </button>
      </>
    );
  } else {
    right = <Chip>Soon</Chip>;
  }

  return (
    <div className={fits ? "pack-card" : "pack-card dim"} data-pack={pack.id}>
      <div className="pack-text">
        <strong>{pack.label}</strong>
        {pack.description && <div className="pack-desc">{pack.description}</div>}
        <div className="pack-facts">
          {facts.map((f, i) => (
            <span key={i}>
              {i > 0 && " · "}
              {f}
            </span>
          ))}
        </div>
        {progress?.phase === "error" && progress.error && (
          <div className="pack-error bad-text" data-testid="pack-error">
            {progress.error}
          </div>
        )}
      </div>
      <div className="pack-right">{right}</div>
    </div>
  );
}

export function ModelGate({
  ready,
  need,
  rec,
  packs,
  progress,
  install,
  children,
}: {
  ready: boolean;
  need: string;
  rec?: Pack | null;
  packs: readonly Pack[];
  progress: Record<string, PackProgress>;
  install: (id: string) => unknown;
  children?: ReactNode;
}) {
  if (ready) return null;
  const entry = rec ? progress[rec.id] : undefined;
  return (
    <div className="model-gate" role="note">
      <Icon name="down" size={20} />
      <div className="model-gate-text">
        <strong>{need}</strong>
        {rec && (
          <span>
            {" "}
            {[rec.label, formatMegabytes(rec.size_mb), rec.license].filter(Boolean).join(" · ")}. It stays on this
            computer and works offline.
          </span>
        )}
        {children}
      </div>
      <div className="model-gate-right">
        {rec && packBusy(rec, entry) ? (
          <>
            <ProgressRing percent={downloadPercent(entry)} />
            <span className="pack-progress">{progressText(entry, " / ", "preparing…")}</span>
          </>
        ) : rec ? (
          <button type="button" className="primary" onClick={() => installWithEngine(rec, packs, install)}>
            Get {formatMegabytes(rec.size_mb)}
          </button>
        ) : null}
      </div>
    </div>
  );
}
