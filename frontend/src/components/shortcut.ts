// Shortcut texts as the core registers them ("Alt+Shift+K", "Control+Space", "Super+F5").

const MODIFIER_KEYS = ["Control", "Alt", "Shift", "Meta", "Super", "OS", "AltGraph", "Hyper"];

export interface KeyPress {
  key: string;
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/** Whether the press is a modifier on its own, which keeps a recorder waiting. */
export const isModifierOnly = (e: KeyPress): boolean => MODIFIER_KEYS.includes(e.key);

// Letters and digits come from the physical key, so Alt on layouts that type another character
// (Alt+K giving "˚") still records the letter.
function keyName(e: KeyPress): string {
  const code = e.code ?? "";
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  if (e.key === " " || code === "Space") return "Space";
  if (e.key.length === 1) return e.key.toUpperCase();
  return e.key;
}

/** The shortcut text of a key press, modifiers in the core's own order. */
export function shortcutFromKey(e: KeyPress): string {
  const parts: string[] = [];
  if (e.ctrlKey) parts.push("Control");
  if (e.altKey) parts.push("Alt");
  if (e.shiftKey) parts.push("Shift");
  if (e.metaKey) parts.push("Super");
  parts.push(keyName(e));
  return parts.join("+");
}

const CAPS: Record<string, string> = {
  commandorcontrol: "Ctrl",
  cmdorctrl: "Ctrl",
  command: "Ctrl",
  cmd: "Ctrl",
  control: "Ctrl",
  ctrl: "Ctrl",
  alt: "Alt",
  option: "Alt",
  shift: "Shift",
  super: "Super",
  meta: "Super",
};

/** How a shortcut text reads on a key cap: "Control+Shift+Space" → "Ctrl Shift Space". */
export const shortcutCaps = (text: string): string =>
  text
    .split("+")
    .filter(Boolean)
    .map((part) => CAPS[part.toLowerCase()] ?? part)
    .join(" ");
