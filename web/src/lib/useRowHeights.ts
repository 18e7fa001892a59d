import { useCallback, useMemo, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";
import { GUESSED_HEIGHT } from "./rowPlacement";

/**
 * The measured heights of the rows of a list, by id, and the ref that measures a row's box
 * (it carries the id as `data-row-slot`). One observer follows every drawn row; a new height
 * draws the list again. A row above the view that turns out taller or shorter than thought
 * moves the scroller by as much, so the rows in view stay where they are.
 */
export function useRowHeights(scroller: RefObject<HTMLElement | null>) {
  const heights = useRef(new Map<string, number>());
  const [, setMeasured] = useState(0);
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
  return { heights: heights.current, slotRef };
}
