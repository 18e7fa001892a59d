import { useRef, type RefObject } from "react";

/**
 * A ref that holds the value of the latest render, so that a stable callback can read the
 * current value without being made anew (and redrawing memoised children) on every change.
 */
export function useLatest<T>(value: T): RefObject<T> {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
