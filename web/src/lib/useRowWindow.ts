import { useMemo, type RefObject } from "react";
import { GUESSED_HEIGHT, placeRows, rowsAround } from "./rowPlacement";
import { useRowHeights } from "./useRowHeights";
import { useScrollerView } from "./useScrollerView";

export type { PlacedRow } from "./rowPlacement";

/**
 * The rows of a long list that are worth drawing: those in the scroller's view and a screen
 * above and below it, placed where all rows before them would end. Heights are measured as rows
 * are drawn (a selected row grows its panel), so rows of any height line up. `keep` (the row
 * holding the focus) is drawn wherever it is, so focus never falls out of the page.
 * `slotRef` goes on each row's box; `height` is the whole list's.
 */
export function useRowWindow(scroller: RefObject<HTMLElement | null>, ids: readonly string[], gap: number, keep: string | null) {
  const view = useScrollerView(scroller);
  const { heights, slotRef } = useRowHeights(scroller);

  // One array per list, written again at every draw: heights change without the ids changing.
  const tops = useMemo(() => new Float64Array(ids.length + 1), [ids]);
  const end = placeRows(ids, heights, gap, tops);
  const rows = rowsAround(ids, tops, view, keep);

  /** Where a row of the list sits (from the list's top) and how tall it is, as known now. */
  const placeOf = (id: string): { top: number; height: number } | null => {
    const at = ids.indexOf(id);
    if (at < 0) return null;
    return { top: tops[at], height: heights.get(id) ?? GUESSED_HEIGHT };
  };
  return { rows, height: Math.max(0, end - gap), slotRef, placeOf };
}
