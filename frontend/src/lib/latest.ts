import { useLayoutEffect, useRef, type RefObject } from "react";

/**
 * A ref that holds the value of the last render, for callbacks that outlive it (event listeners,
 * timers, items built once). It is set once the render is committed, never while rendering.
 */
export function useLatest<T>(value: T): RefObject<T> {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
