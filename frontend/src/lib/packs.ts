import { useCallback, useEffect, useState } from "react";
import { api } from "./api";
import { useEvent } from "./events";

export interface Pack {
  id: string;
  kind: string;
  label: string;
  description?: string;
  capabilities?: string[];
  size_mb?: number;
  installed: boolean;
  downloading: boolean;
  fits_tier: boolean;
  [key: string]: unknown;
}

export type PackPhase =
  | "starting"
  | "downloading"
  | "verifying"
  | "extracting"
  | "installed"
  | "error"
  | "cancelled";

export interface PackProgress {
  id: string;
  downloaded: number;
  total: number;
  phase: PackPhase;
  error?: string;
}

const FINISHED: readonly PackPhase[] = ["installed", "error", "cancelled"];

/** Whether a progress record belongs to a download that is still running. */
export const isDownloading = (p: PackProgress | undefined): boolean =>
  !!p && !FINISHED.includes(p.phase);

export interface PacksHook {
  packs: Pack[];
  progress: Record<string, PackProgress>;
  install: (id: string) => Promise<void>;
  remove: (id: string) => Promise<void>;
  cancel: (id: string) => Promise<void>;
  reload: () => Promise<void>;
}

const without = (map: Record<string, PackProgress>, id: string) => {
  const { [id]: _gone, ...rest } = map;
  return rest;
};

export function usePacks(): PacksHook {
  const [packs, setPacks] = useState<Pack[]>([]);
  const [progress, setProgress] = useState<Record<string, PackProgress>>({});

  const record = useCallback(
    (p: PackProgress) => setProgress((map) => ({ ...map, [p.id]: p })),
    [],
  );
  const forget = useCallback((id: string) => setProgress((map) => without(map, id)), []);

  const reload = useCallback(
    () =>
      api
        .packs()
        .then((list: Pack[]) => setPacks(list))
        .catch(() => {}),
    [],
  );

  useEffect(() => {
    void reload();
  }, [reload]);

  useEvent<PackProgress>("pack-progress", (p) => {
    record(p);
    if (FINISHED.includes(p.phase)) void reload();
  });

  const install = useCallback(
    async (id: string) => {
      record({ id, downloaded: 0, total: 0, phase: "starting" });
      try {
        await api.install(id);
      } catch (e) {
        record({ id, downloaded: 0, total: 0, phase: "error", error: String(e) });
      }
      await reload();
    },
    [record, reload],
  );

  const remove = useCallback(
    async (id: string) => {
      await api.remove(id);
      forget(id);
      await reload();
    },
    [forget, reload],
  );

  const cancel = useCallback(
    async (id: string) => {
      await api.cancelInstall(id).catch(() => {});
      forget(id);
      await reload();
    },
    [forget, reload],
  );

  return { packs, progress, install, remove, cancel, reload };
}
