import type { HotkeyFailure } from "../lib/contract";
import { Icon } from "../lib/icons";
import { shortcutCaps } from "../components/shortcut";

interface TitleBarProps {
  /** the dictation shortcut; nothing is shown until it is known */
  hotkey?: string;
  failures: HotkeyFailure[];
  openSettings: () => void;
  openPalette: () => void;
}

export function TitleBar({ hotkey, failures, openSettings, openPalette }: TitleBarProps) {
  const failed = failures[0];
  return (
    <header className="titlebar" data-window-drag>
      {failed ? (
        <div className="titlebar-hint titlebar-failed" data-testid="hotkey-failed">
          <kbd className="keycap">{shortcutCaps(failed.shortcut)}</kbd> could not be set up
          {failures.length > 1 ? ` (and ${failures.length - 1} more)` : ""}.{" "}
          <button className="link-button" onClick={openSettings}>
            Choose another in Settings
          </button>
        </div>
      ) : (
        hotkey &&
        hotkey !== "off" && (
          <div className="titlebar-hint">
            Hold <kbd className="keycap">{shortcutCaps(hotkey)}</kbd> anywhere to dictate
          </div>
        )
      )}
      <button
        className="search-button"
        data-testid="open-palette"
        title="Search notes, jump to a view, run a job"
        onClick={openPalette}
      >
        <Icon name="grid" size={15} />
        <span>Search or jump to…</span>
        <kbd className="keycap">Ctrl K</kbd>
      </button>
    </header>
  );
}
