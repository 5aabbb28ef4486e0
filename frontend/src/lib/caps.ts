import { useCallback, useEffect, useState } from "react";
import { api } from "./api";
import type { Caps } from "./contract";

export type { Caps, NativeCaps } from "./contract";

/** The capability record, null until it arrives; `reload` fetches it again and keeps the last good one. */
export function useCaps(): { caps: Caps | null; reload: () => Promise<void> } {
  const [caps, setCaps] = useState<Caps | null>(null);
  const reload = useCallback(
    () =>
      api
        .caps()
        .then((c) => setCaps(c))
        // keeps the last good record; views treat a missing one as "not known yet"
        .catch(() => {}),
    [],
  );
  useEffect(() => {
    void reload();
  }, [reload]);
  return { caps, reload };
}
