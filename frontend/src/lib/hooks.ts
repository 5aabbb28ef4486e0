// The hooks and helpers every view shares, exported together.
export { store, useSetting } from "./settings";
export { useEvent } from "./events";
export { useCaps, type Caps, type NativeCaps } from "./caps";
export { usePacks, isDownloading, type Pack, type PackProgress, type PackPhase, type PacksHook } from "./packs";
export { useStreamer } from "./streams";
export { uid, visibleText } from "./text";
export { applyTheme, type Theme } from "./theme";
export { splitParts, useReader } from "./reader";
