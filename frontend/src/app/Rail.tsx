import type { Caps } from "../lib/caps";
import type { Pack } from "../lib/packs";
import type { Theme } from "../lib/theme";
import { Icon } from "../lib/icons";
import { needsModel } from "./needsModel";
import { views, type ViewId, type ViewInfo } from "./views";

const NEXT_THEME: Record<Theme, Theme> = { dark: "light", light: "system", system: "dark" };
export const nextTheme = (theme: string): Theme => NEXT_THEME[theme as Theme] ?? "dark";

interface RailProps {
  view: ViewId;
  setView: (view: ViewId) => void;
  caps: Caps | null;
  packs: readonly Pack[];
  engineLoaded: boolean;
  /** engine downloads that failed: a mark on Models */
  failedDownloads?: number;
  theme: string;
  setTheme: (theme: Theme) => void;
}

function RailButton({
  info,
  active,
  marked,
  onClick,
  extra,
  alert,
}: {
  info: ViewInfo;
  active: boolean;
  marked: boolean;
  onClick: () => void;
  extra?: string;
  alert?: string;
}) {
  return (
    <button
      className={active ? "rail-item active" : "rail-item"}
      data-view={info.id}
      aria-current={active ? "page" : undefined}
      title={alert ?? (marked ? `${info.label} needs a model` : undefined)}
      onClick={onClick}
    >
      <Icon name={info.icon} size={18} />
      <span className="rail-label">{info.label}</span>
      {extra && <span className="rail-count">{extra}</span>}
      {alert && <span className="rail-alert" data-testid="rail-alert" aria-label={alert} />}
      {marked && <span className="rail-dot" data-testid="needs-model" aria-label="needs a model" />}
    </button>
  );
}

const lastComponent = (path: string) => path.split("/").filter(Boolean).pop() ?? path;

export function Rail({ view, setView, caps, packs, engineLoaded, failedDownloads = 0, theme, setTheme }: RailProps) {
  const installed = packs.filter((p) => p.installed).length;
  const button = (info: ViewInfo) => (
    <RailButton
      key={info.id}
      info={info}
      active={view === info.id}
      marked={needsModel(info, caps, packs)}
      onClick={() => setView(info.id)}
      extra={info.id === "models" ? String(installed) : undefined}
      alert={info.id === "models" && failedDownloads > 0 ? "A download failed" : undefined}
    />
  );
  const vault = caps?.vault;

  return (
    <nav className="rail" data-window-drag>
      <div className="brand" data-window-drag>
        <span className="brand-badge">
          <Icon name="ai" size={16} />
        </span>
        <span className="brand-name">Harlum</span>
      </div>
      {(["Work", "Tools"] as const).map((group) => (
        <div className="rail-group" key={group}>
          <div className="rail-heading">{group}</div>
          {views.filter((v) => v.group === group).map(button)}
        </div>
      ))}
      <div className="rail-spacer" />
      {views.filter((v) => v.group === null).map(button)}
      <div className="vault-card" title={vault ?? ""}>
        <Icon name="folder" size={18} />
        <div className="vault-text">
          <div className="vault-name">{vault ? lastComponent(vault) : "Vault"}</div>
          <div className="vault-path">{vault ?? "…"}</div>
        </div>
      </div>
      <div className="rail-footer">
        <span className="rail-version">
          v{caps?.app_version ?? "0.1.0"} · {engineLoaded ? "engine loaded" : "idle"}
        </span>
        <button
          className="theme-button"
          data-testid="theme-button"
          title={`Theme: ${theme}`}
          aria-label={`Theme: ${theme}`}
          onClick={() => setTheme(nextTheme(theme))}
        >
          <Icon name={theme === "dark" ? "moon" : "sun"} size={16} />
        </button>
      </div>
    </nav>
  );
}
