import { useState, type MouseEvent } from "react";
import { Chip, DropZone, PackCard, PageHead, ProgressRing, installWithEngine } from "../../components";
import type { ViewProps } from "../../app/context";
import { api } from "../../lib/api";
import { fileUrl } from "../../lib/bridge";
import { Icon } from "../../lib/icons";
import "./photo.css";
import { toastError } from "../../lib/text";

type PhotoTab = "cutout" | "select" | "blur" | "upscale";
interface PhotoPoint {
  x: number;
  y: number;
  label: 0 | 1;
}

const TABS = [
  { value: "cutout", label: "Cut out" },
  { value: "select", label: "Select & erase" },
  { value: "blur", label: "Portrait blur" },
  { value: "upscale", label: "Upscale 4×" },
];
const ACCEPT = ["png", "jpg", "jpeg", "heic", "tiff", "webp"];
const MODELS: [string, string][] = [
  ["cut out", "the system's subject lifting"],
  ["select", "SlimSAM, 38 MB"],
  ["erase", "LaMa, 198 MB"],
  ["blur", "Depth Anything V2, 94 MB"],
  ["upscale", "Real-ESRGAN x4plus, 67 MB"],
];


export function PhotoView({ ctx }: ViewProps) {
  const { caps, packs, progress, install, remove, cancel, toast } = ctx;
  // subject lifting needs the system's own model; without it the view opens on a tool that works
  const canLift = caps?.native?.removeBg === true;
  const [tab, setTab] = useState<PhotoTab>(() => (canLift ? "cutout" : "select"));
  const tabs = TABS.map((t) =>
    t.value === "cutout" && !canLift ? { ...t, unavailable: true, hint: "Subject lifting is not available on this system" } : t,
  );
  const [image, setImage] = useState<string | null>(null);
  const [points, setPoints] = useState<PhotoPoint[]>([]);
  const [mask, setMask] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const [strength, setStrength] = useState(0.6);
  const [busy, setBusy] = useState<string | null>(null);

  const installed = (id: string) => packs.some((p) => p.id === id && p.installed);
  const clearWork = () => {
    setPoints([]);
    setMask(null);
    setResult(null);
  };
  const run = async (label: string, job: () => Promise<void>) => {
    setBusy(label);
    try {
      await job();
    } catch (e) {
      toastError(toast, e);
    } finally {
      setBusy(null);
    }
  };

  const onDrop = (paths: string[]) => {
    if (!paths.length) return;
    setImage(paths[0]);
    clearWork();
  };

  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    if (!image || tab === "cutout" || tab === "upscale") return;
    const box = e.currentTarget.getBoundingClientRect();
    const x = (e.clientX - box.left) / box.width;
    const y = (e.clientY - box.top) / box.height;
    if (tab === "blur") {
      void run("Blurring", async () => setResult(await api.photoBlur(image, x, y, strength)));
      return;
    }
    const exclude = e.altKey || e.ctrlKey || e.shiftKey;
    const next = [...points, { x, y, label: exclude ? 0 : 1 } as PhotoPoint];
    setPoints(next);
    void run("Selecting", async () => {
      const r = await api.photoSelect(
        image,
        next.map((p) => [p.x, p.y] as [number, number]),
        next.map((p) => p.label),
      );
      setMask(r.mask);
      setResult(r.cutout);
    });
  };

  const lift = () =>
    image &&
    run("Finding the subject", async () => {
      const r = (await api.removeBg(image)) as { path?: string };
      if (r?.path) setResult(r.path);
    });
  const upscale = () =>
    image &&
    run("Upscaling, tile by tile", async () => {
      const r = await api.photoUpscale(image);
      setResult(r.path);
      toast(`${r.width} × ${r.height} saved to Attachments`);
    });
  const erase = () =>
    image &&
    mask &&
    run("Erasing", async () => {
      const path = await api.photoErase(image, mask);
      setResult(path);
      setImage(path);
      setPoints([]);
      setMask(null);
    });

  const shown = result && tab !== "select" ? result : image;
  const notice =
    tab === "cutout" && !canLift
      ? "Subject lifting is not available on this system."
      : tab === "select" && !installed("model.slimsam")
        ? "Download “Click to select” below to use this tool."
        : tab === "blur" && !installed("model.depth-small")
          ? "Download “Depth for portrait blur” below to use this tool."
          : tab === "upscale" && !installed("model.upscale")
            ? "Download “Upscale 4×” below to use this tool."
            : null;
  const missing = packs.filter((p) => p.kind === "model" && p.capabilities.includes("photo") && !p.installed);
  const onInstall = (id: string) => installWithEngine(packs.find((p) => p.id === id), packs, install);

  return (
    <div className="view photo-view">
      <PageHead
        eyebrow="Photo"
        title="Four small models, one photo."
        sub="Lift the subject, click to select and erase objects, blur the background by depth, or upscale a small photo four times. Results land in your vault's Attachments."
        tabs={tabs}
        tab={tab}
        onTab={(v) => setTab(v as PhotoTab)}
      />
      <div className="photo-columns">
        <div className="photo-main">
          {!image ? (
            <DropZone label="Drop a photo here" hint="png, jpg, heic, tiff, webp" accept={ACCEPT} onFiles={onDrop} />
          ) : (
            <>
              <div className={`photo-stage ${tab === "cutout" ? "" : "crosshair"}`} onClick={onClick} data-testid="photo-stage">
                <img className="photo-picture" src={fileUrl(shown ?? image)} alt="Working photo" draggable={false} />
                {tab === "select" && result && (
                  <img className="photo-overlay" src={fileUrl(result)} alt="Selection" draggable={false} />
                )}
                {tab === "select" &&
                  points.map((p, i) => (
                    <span
                      key={i}
                      className={p.label ? "photo-point include" : "photo-point exclude"}
                      style={{ left: `${p.x * 100}%`, top: `${p.y * 100}%` }}
                    />
                  ))}
              </div>
              <div className="photo-actions">
                {tab === "cutout" && (
                  <button className="primary" onClick={lift} disabled={!!busy || !canLift}>
                    <Icon name="image" size={14} /> Lift subject
                  </button>
                )}
                {tab === "upscale" && (
                  <>
                    <button className="primary" onClick={upscale} disabled={!!busy || !installed("model.upscale")}>
                      Upscale 4×
                    </button>
                    <span className="field-hint">Photos under two megapixels; a minute or two on a laptop.</span>
                  </>
                )}
                {tab === "select" && (
                  <>
                    <span className="field-hint">Click the object. Ctrl-, Shift- or Alt-click to exclude an area.</span>
                    <button className="primary" onClick={erase} disabled={!mask || !!busy || !installed("model.lama")}>
                      <Icon name="trash" size={14} /> Erase selection
                    </button>
                    <button className="quiet" onClick={clearWork}>
                      Clear
                    </button>
                  </>
                )}
                {tab === "blur" && (
                  <>
                    <span className="field-hint">Click what should stay sharp.</span>
                    <label className="field photo-strength">
                      <span className="field-label">Strength</span>
                      <input
                        type="range"
                        min={0.1}
                        max={1}
                        step={0.05}
                        value={strength}
                        onChange={(e) => setStrength(Number(e.target.value))}
                      />
                    </label>
                  </>
                )}
                {result && (
                  <button className="quiet" onClick={() => void api.reveal(result).catch((e) => toastError(toast, e))}>
                    <Icon name="folder" size={14} /> Show in folder
                  </button>
                )}
                <button
                  className="quiet"
                  onClick={() => {
                    setImage(null);
                    clearWork();
                  }}
                >
                  Another photo
                </button>
              </div>
            </>
          )}
          {busy && (
            <div className="photo-busy" role="status">
              <ProgressRing size={16} /> {busy}…
            </div>
          )}
          {notice && <div className="error-text">{notice}</div>}
        </div>
        <div className="photo-side">
          <div className="card">
            <Chip tone="ready">on device</Chip>
            <dl className="photo-models">
              {MODELS.map(([k, v]) => (
                <div key={k}>
                  <dt>{k}</dt>
                  <dd>{k === "cut out" && caps?.native?.removeBg !== true ? "not available on this system" : v}</dd>
                </div>
              ))}
            </dl>
          </div>
          {missing.length > 0 && (
            <>
              <div className="eyebrow">Photo models</div>
              <div className="card pack-list">
                {missing.map((p) => (
                  <PackCard
                    key={p.id}
                    pack={p}
                    progress={progress[p.id]}
                    onInstall={onInstall}
                    onRemove={(id) => void remove(id).catch((e) => toastError(toast, e))}
                    onCancel={(id) => void cancel(id)}
                  />
                ))}
              </div>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
