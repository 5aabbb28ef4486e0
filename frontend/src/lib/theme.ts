export type Theme = "light" | "dark" | "system";

/** "system" follows the desktop's appearance; "light" and "dark" pin the tokens. */
export function applyTheme(theme: string): void {
  const root = document.documentElement;
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
}
