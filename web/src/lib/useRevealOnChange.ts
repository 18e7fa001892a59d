import { useEffect, useRef } from "react";

/** Brings a message that has just appeared into view (the sidebar may have it below its fold). */
export function useRevealOnChange<T extends HTMLElement>(key: unknown) {
  const ref = useRef<T>(null);
  useEffect(() => {
    if (key === null || key === undefined) return;
    ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [key]);
  return ref;
}
