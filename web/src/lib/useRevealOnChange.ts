import { useEffect, useRef } from "react";

/** The nearest ancestor that scrolls its content (the sidebar's upper part, say). */
function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p !== null; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === "auto" || y === "scroll") return p;
  }
  return null;
}

const USER_SCROLL_EVENTS = ["wheel", "pointerdown", "keydown", "touchstart"] as const;

/**
 * Brings a message that has just appeared into view (the sidebar may have it below its fold),
 * and keeps it there while the layout settles: a control that appears after it (the process
 * button of a first add) shrinks the scrolling area, and a list that grows lengthens the
 * message. It lets go once the person scrolls by hand, or at the next message.
 */
export function useRevealOnChange<T extends HTMLElement>(key: unknown) {
  const ref = useRef<T>(null);
  useEffect(() => {
    const el = ref.current;
    if (key === null || key === undefined || !el) return;
    const reveal = () => el.scrollIntoView?.({ block: "nearest" });
    reveal();
    if (typeof ResizeObserver === "undefined") return;
    const area = scrollParent(el);
    const watch = new ResizeObserver(reveal);
    watch.observe(el);
    if (area) watch.observe(area);
    const stop = () => {
      watch.disconnect();
      for (const type of USER_SCROLL_EVENTS) area?.removeEventListener(type, stop, true);
    };
    for (const type of USER_SCROLL_EVENTS) area?.addEventListener(type, stop, true);
    return stop;
  }, [key]);
  return ref;
}
