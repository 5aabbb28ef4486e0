import { useCallback, useEffect, useMemo, useState } from "react";
import { api } from "./api";
import type { Pack, PackPhase, PackProgress } from "./contract";
import { useEvent } from "./events";
import { errorText } from "./text";

export type { Pack, PackPhase, PackProgress } from "./contract";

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

const has = (map: Record<string, PackProgress>, id: string) => Object.prototype.hasOwnProperty.call(map, id);

const without = (map: Record<string, PackProgress>, id: string) => {
  const { [id]: _gone, ...rest } = map;
  return rest;
};

const sameRecord = (a: PackProgress | undefined, b: PackProgress) =>
  !!a && a.downloaded === b.downloaded && a.total === b.total && a.phase === b.phase && a.error === b.error;

// The list comes back whole after every finished download; an unchanged one keeps its identity.
const sameList = (a: Pack[], b: Pack[]) => a.length === b.length && JSON.stringify(a) === JSON.stringify(b);

/**
 * The pack list, the progress per pack and the pack operations. The value, the list and the
 * operations keep their identity until what they hold changes, so a view that is handed them
 * redraws only for a change it can see.
 */
export function usePacks(): PacksHook {
  const [packs, setPacks] = useState<Pack[]>([]);
  const [progress, setProgress] = useState<Record<string, PackProgress>>({});

  const record = useCallback(
    (p: PackProgress) => setProgress((map) => (has(map, p.id) && sameRecord(map[p.id], p) ? map : { ...map, [p.id]: p })),
    [],
  );
  const forget = useCallback((id: string) => setProgress((map) => (has(map, id) ? without(map, id) : map)), []);

  const reload = useCallback(
    () =>
      api
        .packs()
        .then((list) => setPacks((held) => (sameList(held, list) ? held : list)))
        // a refresh: the list shown stays until the next one succeeds
        .catch(() => {}),
    [],
  );

  useEffect(() => {
    void reload();
  }, [reload]);

  useEvent("pack-progress", (p) => {
    record(p);
    if (FINISHED.includes(p.phase)) void reload();
  });

  const install = useCallback(
    async (id: string) => {
      record({ id, downloaded: 0, total: 0, phase: "starting" });
      try {
        await api.install(id);
      } catch (e) {
        record({ id, downloaded: 0, total: 0, phase: "error", error: errorText(e) });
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
      // a cancel the core turns down has nothing left to stop (the download already ended):
      // the record goes either way, and the list shows the pack as it now is
      await api.cancelInstall(id).catch(() => {});
      forget(id);
      await reload();
    },
    [forget, reload],
  );

  return useMemo(
    () => ({ packs, progress, install, remove, cancel, reload }),
    [packs, progress, install, remove, cancel, reload],
  );
}
