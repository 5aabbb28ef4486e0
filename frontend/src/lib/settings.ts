import { useCallback, useEffect, useRef, useState } from "react";
import { settingsStore } from "./bridge";

/** The settings store ("settings.json"), shared with the core and the other windows. */
export const store = settingsStore;

/**
 * One settings key for the lifetime of a component. Reads once (and again when `key` changes);
 * writes only when the setter runs, so an unset key stays unset and the core keeps its own default.
 */
export function useSetting<T>(key: string, fallback: T): [T, (value: T) => void, boolean] {
  const [value, setValue] = useState<T>(fallback);
  // whether the first read has answered (for callers that must not act on the default)
  const [loaded, setLoaded] = useState(false);
  // a read that answers after the user already chose a value must not undo that choice
  const written = useRef(false);

  useEffect(() => {
    written.current = false;
    let live = true;
    store
      .get<T>(key)
      .then((stored) => {
        if (live && !written.current && stored !== null && stored !== undefined) setValue(stored);
      })
      .catch(() => {})
      .finally(() => live && setLoaded(true));
    return () => {
      live = false;
    };
  }, [key]);

  const set = useCallback(
    (next: T) => {
      written.current = true;
      setValue(next);
      store
        .set(key, next)
        .then(() => store.save())
        .catch(() => {});
    },
    [key],
  );

  return [value, set, loaded];
}
