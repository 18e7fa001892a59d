import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";

/** A row of the drawn window: its id and where it sits in the list. */
export interface PlacedRow {
  id: string;
  top: number;
}

// Before a row has been drawn once its height is a guess; a pending row is about this tall.
const GUESSED_HEIGHT = 104;

/**
 * The rows of a long list that are worth drawing: those in the scroller's view and a screen
 * above and below it, placed where all rows before them would end. Heights are measured as rows
 * are drawn (a selected row grows its panel), so rows of any height line up. `keep` (the row
 * holding the focus) is drawn wherever it is, so focus never falls out of the page.
 * `slotRef` goes on each row's box; `height` is the whole list's.
 */
export function useRowWindow(scroller: RefObject<HTMLElement | null>, ids: readonly string[], gap: number, keep: string | null) {
  const heights = useRef(new Map<string, number>());
  const [view, setView] = useState({ top: 0, height: typeof window === "undefined" ? 800 : window.innerHeight });
  const [, setMeasured] = useState(0);

  const tops = useMemo(() => new Float64Array(ids.length + 1), [ids]);
  let y = 0;
  for (let i = 0; i < ids.length; i++) {
    tops[i] = y;
    y += (heights.current.get(ids[i]) ?? GUESSED_HEIGHT) + gap;
  }
  tops[ids.length] = y;

  const firstBelow = (offset: number) => {
    let lo = 0;
    let hi = ids.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (tops[mid + 1] <= offset) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  const from = firstBelow(view.top - view.height);
  const to = Math.min(ids.length, firstBelow(view.top + 2 * view.height) + 1);
  const rows: PlacedRow[] = [];
  const kept = keep === null ? -1 : ids.indexOf(keep);
  if (kept >= 0 && kept < from) rows.push({ id: ids[kept], top: tops[kept] });
  for (let i = from; i < to; i++) rows.push({ id: ids[i], top: tops[i] });
  if (kept >= to) rows.push({ id: ids[kept], top: tops[kept] });

  // The scroller's view, followed as it scrolls and as the window is resized. The first reading
  // comes from the resize observer, which reports every box it starts to observe once the page
  // has been laid out: read here, it would force the first layout in the middle of the first
  // commit and draw the list a second time before the first frame. Until then the window's
  // height stands in for the scroller's, which draws a few rows more, never fewer.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const read = () => setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight || v.height }));
    el.addEventListener("scroll", read, { passive: true });
    const resized = new ResizeObserver(read);
    resized.observe(el);
    return () => {
      el.removeEventListener("scroll", read);
      resized.disconnect();
    };
  }, [scroller]);

  // One observer for every drawn row. A row above the view that turns out taller or shorter than
  // thought moves the scroller by as much, so the rows in view stay where they are.
  const observer = useMemo(
    () =>
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver((entries) => {
            const el = scroller.current;
            let changed = false;
            let shift = 0;
            for (const entry of entries) {
              const box = entry.target as HTMLElement;
              const id = box.dataset.rowSlot;
              const height = box.offsetHeight;
              if (!id || height === 0) continue;
              const before = heights.current.get(id) ?? GUESSED_HEIGHT;
              if (before === height && heights.current.has(id)) continue;
              heights.current.set(id, height);
              changed = true;
              if (el && box.offsetTop + before <= el.scrollTop) shift += height - before;
            }
            if (el && shift !== 0) el.scrollTop += shift;
            // Drawn before the next paint, so rows never show on top of each other.
            if (changed) flushSync(() => setMeasured((n) => n + 1));
          }),
    [scroller],
  );
  const slotRef = useCallback(
    (box: HTMLElement | null) => {
      if (!box || !observer) return;
      observer.observe(box);
      return () => observer.unobserve(box);
    },
    [observer],
  );
  /** Where a row of the list sits (from the list's top) and how tall it is, as known now. */
  const placeOf = (id: string): { top: number; height: number } | null => {
    const at = ids.indexOf(id);
    if (at < 0) return null;
    return { top: tops[at], height: heights.current.get(id) ?? GUESSED_HEIGHT };
  };
  return { rows, height: Math.max(0, y - gap), slotRef, placeOf };
}
