import { useCallback, useEffect, useRef, useState } from "react";
import { settingsStore, type Unlisten } from "./bridge";
import { useLatest } from "../lib/latest";
import { sharedDefault, type SharedSettingKey, type SharedSettingValue } from "./sharedSettings";

/** The settings store ("settings.json"), shared with the core and the other windows. */
export const store = settingsStore;

// Values pass through JSON on their way to the store and back.
const sameValue = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

/**
 * One settings key for the lifetime of a component. Reads once (and again when `key` changes),
 * then follows every change of the key, whether made here, in another window or by the core; a
 * removed key shows `fallback` again. Writes only when the setter runs, so an unset key stays
 * unset and the core keeps its own default.
 */
export function useSetting<T>(key: string, fallback: T): [T, (value: T) => void, boolean] {
  const [value, setValue] = useState<T>(fallback);
  // whether the first read has answered (for callers that must not act on the default)
  const [loaded, setLoaded] = useState(false);
  // a read that answers after the value changed here or elsewhere must not undo that change
  const settled = useRef(false);
  // this hook's writes whose change notice has not come back yet, oldest first
  const pending = useRef<{ value: unknown }[]>([]);
  const latestFallback = useLatest(fallback);

  useEffect(() => {
    settled.current = false;
    pending.current = [];
    let live = true;
    let stop: Unlisten | null = null;
    store
      .onChange((changed, next) => {
        if (!live || changed !== key) return;
        const mine = pending.current;
        // The store announces writes in the order it applied them. While a write of ours is still
        // to be announced, anything announced before it has already been overwritten by it.
        if (mine.length > 0) {
          if (sameValue(mine[0].value, next)) mine.shift();
          return;
        }
        settled.current = true;
        setValue(next === null || next === undefined ? latestFallback.current : (next as T));
      })
      .then((unlisten) => {
        if (live) stop = unlisten;
        else unlisten();
      })
      // without change notices the value is read once, below
      .catch(() => {});
    store
      .get<T>(key)
      .then((stored) => {
        if (live && !settled.current && stored !== null && stored !== undefined) setValue(stored);
      })
      // an unreadable store shows the fallback value
      .catch(() => {})
      .finally(() => live && setLoaded(true));
    return () => {
      live = false;
      stop?.();
    };
  }, [key, latestFallback]);

  const set = useCallback(
    (next: T) => {
      settled.current = true;
      setValue(next);
      const mine = pending.current;
      const write = { value: next };
      mine.push(write);
      store
        .set(key, next)
        .then(
          () => store.save(),
          () => {
            // a refused write is never announced
            const at = mine.indexOf(write);
            if (at >= 0) mine.splice(at, 1);
          },
        )
        // a failed save keeps the value for this session; the next save writes the whole store
        .catch(() => {});
    },
    [key],
  );

  return [value, set, loaded];
}

/** A setting of the table shared with the core, with the core's default. */
export function useSharedSetting<K extends SharedSettingKey>(key: K): [SharedSettingValue<K>, (value: SharedSettingValue<K>) => void, boolean] {
  return useSetting<SharedSettingValue<K>>(key, sharedDefault(key));
}
