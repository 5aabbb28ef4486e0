import { useEffect } from "react";
import { listen, type Unlisten } from "./bridge";
import type { EventName, Events } from "./contract";
import { useLatest } from "../lib/latest";

/** Runs the latest `handler` with the payload of every event `name` while the component lives. */
export function useEvent<E extends EventName>(name: E, handler: (payload: Events[E]) => void): void {
  const latest = useLatest(handler);

  useEffect(() => {
    let stop: Unlisten | null = null;
    let gone = false;
    listen<Events[E]>(name, (payload) => latest.current(payload))
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      // outside the shell no event arrives; there is nothing to undo
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, [latest, name]);
}
