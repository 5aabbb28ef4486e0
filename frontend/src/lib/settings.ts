import { useCallback, useEffect, useRef, useState } from "react";
import { settingsStore, type Unlisten } from "./bridge";
import { useLatest } from "../lib/latest";
import { settingsTable } from "./settingsTable";

/** The settings store ("settings.json"), shared with the core and the other windows. */
export const store = settingsStore;

type Entry = (typeof settingsTable)[number];
export type SettingKey = Entry["name"];
type ValueOf<E> = E extends { type: "boolean" }
  ? boolean
  : E extends { type: "number" }
    ? number
    : E extends { items: "text" }
      ? string[]
      : E extends { type: "list" }
        ? object[]
        : E extends { allowed: readonly (infer A)[] }
          ? A
          : string;
/** The value a key holds, as the core's table types it. */
export type SettingValue<K extends SettingKey> = ValueOf<Extract<Entry, { name: K }>>;
/** The keys with one default for every reader; the others' readers give their own. */
export type FixedSettingKey = Exclude<Entry, { default: null }>["name"];
export type BooleanSettingKey = Extract<Entry, { type: "boolean" }>["name"];

/** The value an unset key stands for, the same in the core and the page. */
export const settingDefaults = Object.fromEntries(
  settingsTable.filter((s) => s.default !== null).map((s) => [s.name, s.default]),
) as unknown as { readonly [K in FixedSettingKey]: SettingValue<K> };

// Values pass through JSON on their way to the store and back.
const sameValue = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

/**
 * One settings key for the lifetime of a component. Reads once (and again when `key` changes),
 * then follows every change of the key, whether made here, in another window or by the core; a
 * removed key shows the default again: the table's, or for a key without one the caller's
 * `fallback`. Writes only when the setter runs, so an unset key stays unset. `T` narrows what a
 * list holds.
 */
export function useSetting<K extends SettingKey, T extends SettingValue<K> = SettingValue<K>>(
  key: K,
  ...given: K extends FixedSettingKey ? [] : [fallback: NoInfer<T>]
): [T, (value: T) => void, boolean] {
  const fallback = (given.length > 0 ? given[0] : settingDefaults[key as FixedSettingKey]) as T;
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
