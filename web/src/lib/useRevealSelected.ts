import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";

const USER_SCROLL_EVENTS = ["wheel", "pointerdown", "keydown", "touchstart"] as const;

/**
 * A newly selected row (the last of an add, say) is scrolled into view, and kept there while
 * its height becomes known (its per-title panel opens), until the person scrolls. `placeOf`
 * tells where a row sits from the top of `list`, which lies in `scroller`; `gap` is the space
 * kept below the row.
 */
export function useRevealSelected(
  scroller: RefObject<HTMLElement | null>,
  list: RefObject<HTMLElement | null>,
  selectedId: string | null,
  placeOf: (id: string) => { top: number; height: number } | null,
  gap: number,
) {
  const reveal = useRef<string | null>(null);
  useEffect(() => {
    reveal.current = selectedId;
    const el = scroller.current;
    if (!el || selectedId === null) return;
    const stop = () => (reveal.current = null);
    for (const type of USER_SCROLL_EVENTS) el.addEventListener(type, stop, { capture: true, once: true });
    return () => {
      for (const type of USER_SCROLL_EVENTS) el.removeEventListener(type, stop, { capture: true });
    };
  }, [selectedId]);
  // After every draw: the row may have grown since the last one.
  useLayoutEffect(() => {
    const el = scroller.current;
    const id = reveal.current;
    if (!el || id === null) return;
    const place = placeOf(id);
    if (!place) return;
    const top = (list.current?.offsetTop ?? 0) + place.top;
    const bottom = top + place.height + gap;
    if (bottom > el.scrollTop + el.clientHeight) el.scrollTop = Math.min(top, bottom - el.clientHeight);
    else if (top < el.scrollTop) el.scrollTop = top;
  });
}
