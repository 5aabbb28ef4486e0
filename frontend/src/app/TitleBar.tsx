import { Icon } from "../lib/icons";

/** Shortcut text as a Linux key cap: "Alt+Space" → "Alt Space". */
export const keyCap = (shortcut: string) => shortcut.split("+").join(" ");

export function TitleBar({ hotkey, openPalette }: { hotkey: string; openPalette: () => void }) {
  return (
    <header className="titlebar" data-window-drag>
      <div className="titlebar-hint">
        Hold <kbd className="keycap">{keyCap(hotkey)}</kbd> anywhere to dictate
      </div>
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
