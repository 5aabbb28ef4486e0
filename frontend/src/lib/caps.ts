import { useCallback, useEffect, useState } from "react";
import { api } from "./api";

export interface NativeCaps {
  sttOnDevice?: boolean;
  sttLocales?: number;
  sttLocaleIds?: string[];
  tts?: boolean;
  voices?: number;
  ocr?: boolean;
  pdf?: boolean;
  removeBg?: boolean;
  foundationModels?: boolean;
  macos?: string;
  [key: string]: unknown;
}

export interface Caps {
  app_version: string;
  hardware: { arch: string; tier: string; memory_gb: number; [key: string]: unknown };
  native: NativeCaps;
  vault: string;
  hotkey: string;
  [key: string]: unknown;
}

/** The capability record, null until it arrives; `reload` fetches it again and keeps the last good one. */
export function useCaps(): { caps: Caps | null; reload: () => Promise<void> } {
  const [caps, setCaps] = useState<Caps | null>(null);
  const reload = useCallback(
    () =>
      api
        .caps()
        .then((c: Caps) => setCaps(c))
        .catch(() => {}),
    [],
  );
  useEffect(() => {
    void reload();
  }, [reload]);
  return { caps, reload };
}
