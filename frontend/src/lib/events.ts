import { useEffect, useRef } from "react";
import { listen, type Unlisten } from "./bridge";

/** Runs the latest `handler` with the payload of every event `name` while the component lives. */
export function useEvent<T = any>(name: string, handler: (payload: T) => void): void {
  const latest = useRef(handler);
  latest.current = handler;

  useEffect(() => {
    let stop: Unlisten | null = null;
    let gone = false;
    listen<T>(name, (payload) => latest.current(payload))
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, [name]);
}
