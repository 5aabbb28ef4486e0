import { useEffect, useEffectEvent, useState, type ReactNode } from "react";
import type { Pack, PackProgress } from "../lib/contract";
import { formatBytes, formatMegabytes } from "../lib/format";
import { Icon } from "../lib/icons";
import { Chip, ProgressRing } from "./basics";
import { baseLanguage, languageName } from "./languages";
import { downloadable, downloadPercent, installWithEngine, packBusy, type EngineOption } from "./packRules";

const speaks = (o: EngineOption, lang?: string) =>
  !lang || !o.pack?.langs?.length || o.pack.langs.some((l) => baseLanguage(l) === baseLanguage(lang));

/** The options in the order shown: those that speak the language first, the others marked. */
function ordered(options: readonly EngineOption[], lang?: string): EngineOption[] {
  if (!lang) return [...options];
  const yes = options.filter((o) => speaks(o, lang));
  const no = options
    .filter((o) => !speaks(o, lang))
    .map((o) => ({ ...o, label: `${o.label} · no ${languageName(lang)}` }));
  return [...yes, ...no];
}

const offered = (o: EngineOption) => !o.installed && (!o.pack || downloadable(o.pack));

/**
 * A select of engines or models with a drawer of every option. The choice lives in the view; the
 * picker corrects a value that names no option, but only once the pack list has arrived, so a
 * slow list never overwrites the user's model with the built-in one.
 */
export function ModelPicker({
  label,
  hint,
  options,
  value,
  onChange,
  packs,
  progress,
  install,
  remove,
  drawerLabel,
  lang,
}: {
  label: ReactNode;
  hint?: ReactNode;
  options: readonly EngineOption[];
  value: string;
  onChange: (value: string) => void;
  packs: readonly Pack[];
  progress: Record<string, PackProgress>;
  install: (id: string) => unknown;
  remove?: (id: string) => unknown;
  drawerLabel?: string;
  lang?: string;
}) {
  const [open, setOpen] = useState(false);
  const list = ordered(options, lang);
  const installed = list.filter((o) => o.installed);
  const download = list.filter(offered);
  const firstInstalled = installed[0];
  const current = list.find((o) => o.value === value) ?? firstInstalled;
  const known = list.some((o) => o.value === value);
  const loaded = packs.length > 0;

  // a choice that is not offered gives way to the first installed option
  const firstValue = firstInstalled?.value;
  const fallBack = useEffectEvent((to: string) => onChange(to));
  useEffect(() => {
    if (loaded && list.length > 0 && !known && firstValue !== undefined && firstValue !== value) fallBack(firstValue);
  }, [loaded, list.length, known, firstValue, value]);

  const choose = (o: EngineOption) => {
    onChange(o.value);
    if (!o.installed && o.pack) installWithEngine(o.pack, packs, install);
  };

  const entry = current?.pack ? progress[current.pack.id] : undefined;
  let facts: ReactNode;
  if (current?.pack && packBusy(current.pack, entry)) {
    facts = (
      <>
        <ProgressRing percent={downloadPercent(entry)} />
        <span>
          {entry?.phase === "downloading" && entry.total > 0
            ? `${formatBytes(entry.downloaded)} of ${formatBytes(entry.total)}`
            : "preparing…"}
        </span>
      </>
    );
  } else if (current && !current.installed) {
    facts = <span className="warn-text">Not downloaded yet</span>;
  } else if (current?.pack) {
    facts = (
      <span>
        {[formatMegabytes(current.pack.size_mb), current.pack.license, current.pack.kind === "mlx" ? "GPU" : ""]
          .filter(Boolean)
          .join(" · ")}
      </span>
    );
  } else if (current) {
    facts = <span>Built into this system · nothing to download</span>;
  }
  const error = entry?.phase === "error" && entry.error ? entry.error : "";
  const shown = installed.length + download.length;
  const sizeOf = (o: EngineOption) => (o.pack ? ` · ${formatMegabytes(o.pack.size_mb)}` : "");

  return (
    <div className="model-picker">
      <label className="field">
        <span className="field-label">
          {label}
          {hint && <span className="field-hint">{hint}</span>}
        </span>
        <select
          value={current?.value ?? ""}
          onChange={(e) => {
            const o = list.find((x) => x.value === e.target.value);
            if (o) choose(o);
          }}
        >
          {!current && <option value="" />}
          {installed.length > 0 && (
            <optgroup label="On this computer">
              {installed.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.label}
                </option>
              ))}
            </optgroup>
          )}
          {download.length > 0 && (
            <optgroup label="Download and use">
              {download.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.label}
                  {sizeOf(o)}
                </option>
              ))}
            </optgroup>
          )}
        </select>
      </label>
      <div className="picker-facts">
        {facts}
        {error && <span className="bad-text">{error}</span>}
        {shown > 1 && (
          <button type="button" className="link-button picker-more" onClick={() => setOpen((o) => !o)}>
            {open ? "Hide" : (drawerLabel ?? `All ${list.length}`)}
          </button>
        )}
      </div>
      {open && (
        <div className="picker-drawer">
          {list.map((o) => (
            <DrawerRow
              key={o.value}
              option={o}
              current={o.value === current?.value}
              entry={o.pack ? progress[o.pack.id] : undefined}
              choose={() => choose(o)}
              remove={remove}
            />
          ))}
        </div>
      )}
    </div>
  );
}

function DrawerRow({
  option: o,
  current,
  entry,
  choose,
  remove,
}: {
  option: EngineOption;
  current: boolean;
  entry?: PackProgress;
  choose: () => void;
  remove?: (id: string) => unknown;
}) {
  const pack = o.pack;
  const fits = !pack || pack.fits_tier !== false;
  let right: ReactNode;
  if (pack && packBusy(pack, entry)) right = <ProgressRing percent={downloadPercent(entry)} />;
  else if (o.installed)
    right =
      remove && pack ? (
        <button
          type="button"
          className="icon-button"
          title="Remove from disk"
          aria-label="Remove from disk"
          onClick={(e) => {
            e.stopPropagation();
            void remove(pack.id);
          }}
        >
          <Icon name="trash" size={16} />
        </button>
      ) : (
        <Chip tone="ready">Ready</Chip>
      );
  else
    right = (
      <button
        type="button"
        className="get"
        disabled={!fits}
        onClick={(e) => {
          e.stopPropagation();
          choose();
        }}
      >
        <Icon name="down" size={14} /> Get
      </button>
    );
  return (
    <div
      className={current ? "drawer-row current" : "drawer-row"}
      role="button"
      tabIndex={0}
      aria-current={current || undefined}
      onClick={choose}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          choose();
        }
      }}
    >
      <div className="drawer-text">
        <strong>{o.label}</strong>
        <div className="pack-desc">{pack ? pack.description : "Built into this system, always available."}</div>
        {pack && (
          <div className="pack-facts">
            {[formatMegabytes(pack.size_mb), pack.license].filter(Boolean).join(" · ")}
            {!fits && " · needs a bigger computer"}
          </div>
        )}
      </div>
      <div className="pack-right">{right}</div>
    </div>
  );
}
