// The page's own icons: outlines in a 24 × 24 box drawn with the current text colour.
import type { CSSProperties, JSX } from "react";

/** key → path data of the outline (several sub-paths in one string). */
const outlines = {
  grid: "M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h6v6h-6z",
  mic: "M12 3a3 3 0 0 1 3 3v5a3 3 0 0 1-6 0V6a3 3 0 0 1 3-3zM5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M9 21h6",
  speaker: "M4 9.5h3.5L12 5.5v13l-4.5-4H4zM15.5 9a4 4 0 0 1 0 6M18 6.5a7.5 7.5 0 0 1 0 11",
  wave: "M3 12h2M7 8v8M11 5v14M15 9v6M19 7v10M21 12h0",
  doc: "M6 3h8l4 4v14H6zM14 3v4h4M9 12h6M9 16h6",
  scan: "M4 8V5a1 1 0 0 1 1-1h3M16 4h3a1 1 0 0 1 1 1v3M20 16v3a1 1 0 0 1-1 1h-3M8 20H5a1 1 0 0 1-1-1v-3M7 12h10",
  image: "M4 5h16v14H4zM4 16l5-5 4 4 2.5-2.5L20 17M15.5 9.5h.01",
  chat: "M5 5h14a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1h-8l-4.5 3.5V16H5a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z",
  translate: "M4 6h9M8.5 4v2M11 6c-.8 3.6-3.3 6.4-6.5 8M6.5 9.5c1.2 1.9 2.8 3.3 4.5 4M13 20l3.5-8 3.5 8M14.2 17.5h4.6",
  notes: "M6 3h12v18H6zM9 8h6M9 12h6M9 16h3",
  gear: "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM12 2.5v2.6M12 18.9v2.6M2.5 12h2.6M18.9 12h2.6M5.3 5.3l1.8 1.8M16.9 16.9l1.8 1.8M5.3 18.7l1.8-1.8M16.9 7.1l1.8-1.8",
  check: "M5 12.5l4.5 4.5L19 7.5",
  down: "M12 4v13M6.5 11.5L12 17l5.5-5.5M5 20.5h14",
  folder: "M3.5 6.5a1 1 0 0 1 1-1h4.8l2 2h8.2a1 1 0 0 1 1 1v9.5a1 1 0 0 1-1 1h-15a1 1 0 0 1-1-1z",
  play: "M8 5.5v13l10.5-6.5z",
  stop: "M6.5 6.5h11v11h-11z",
  copy: "M9 9h11v11H9zM5 15H4V4h11v1",
  trash: "M4.5 7h15M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13M10 11v5.5M14 11v5.5",
  spark: "M13 3L6 13.5h5.5L10.5 21 18 10.5h-5.5z",
  video: "M3.5 7h12v10h-12zM15.5 10.5l5-3v9l-5-3",
  pause: "M8 5.5v13M16 5.5v13",
  pin: "M9 3.5h6M10 3.5v6L7 13h10l-3-3.5v-6M12 13v7.5",
  more: "M5.5 12h.01M12 12h.01M18.5 12h.01",
  x: "M6 6l12 12M18 6L6 18",
  plus: "M12 5v14M5 12h14",
  info: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 11v5.5M12 7.5h.01",
  headphones: "M4 15v-3a8 8 0 0 1 16 0v3M4 15h3v5H5a1 1 0 0 1-1-1zM20 15h-3v5h2a1 1 0 0 0 1-1z",
  panel: "M4 4h16v16H4zM9.5 4v16",
  sparkle: "M12 3l2 7 7 2-7 2-2 7-2-7-7-2 7-2zM19 3v3M17.5 4.5h3",
  clock: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 7v5l3.5 2",
  home: "M4 11l8-7 8 7M6 9.5V20h4.5v-5.5h3V20H18V9.5",
  cube: "M12 3l8 4.5v9L12 21l-8-4.5v-9zM4 7.5l8 4.5 8-4.5M12 12v9",
  studio: "M3.5 5.5h17v11h-17zM8 20.5h8M12 16.5v4M10 8.5v5l4-2.5z",
  globe: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM3 12h18M12 3c2.5 2.6 3.7 5.6 3.7 9s-1.2 6.4-3.7 9c-2.5-2.6-3.7-5.6-3.7-9S9.5 5.6 12 3z",
  sun: "M12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8zM12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4",
  moon: "M19.5 14.5A8 8 0 0 1 9.5 4.5a8 8 0 1 0 10 10z",
  bell: "M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 2h-15zM10 20.5a2 2 0 0 0 4 0",
  apple:
    "M12 7.5c1-1.8 3.8-2.4 5.3-.6-1.9 1.2-2 4.7.4 5.8-.6 2.8-2.5 6.3-4.4 6.3-.8 0-1.1-.5-1.8-.5s-1 .5-1.8.5c-2 0-4.5-3.9-4.5-7.1 0-3.6 3.4-5.4 6.8-4.4zM12 7.5c0-2 1.2-3.6 3-4",
} as const;

// A downward triangle with a smaller triangular cut-out, drawn filled (even-odd).
const AI_SHAPE = "M3 5h18L12 20.5zM8.2 8L12 14.6 15.8 8z";

export type IconName = keyof typeof outlines | "ai";

/** The 39 icon keys. */
export const iconNames = [...Object.keys(outlines), "ai"] as IconName[];

export function Icon({ name, size = 20, style }: { name: IconName; size?: number; style?: CSSProperties }) {
  const filled = name === "ai";
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      aria-hidden="true"
      style={style}
      fill={filled ? "currentColor" : "none"}
      fillRule={filled ? "evenodd" : undefined}
      stroke={filled ? "none" : "currentColor"}
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      <path d={filled ? AI_SHAPE : outlines[name as keyof typeof outlines]} />
    </svg>
  );
}

/** The icon set as a table from key to a component that draws it at a given size. */
export const IconSet = Object.fromEntries(
  iconNames.map((name) => [name, ({ size }: { size?: number }) => <Icon name={name} size={size} />]),
) as Record<IconName, (props: { size?: number }) => JSX.Element>;
