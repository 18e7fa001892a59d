/** A row of the drawn window: its id and where it sits in the list. */
export interface PlacedRow {
  id: string;
  top: number;
}

// Before a row has been drawn once its height is a guess; a pending row is about this tall.
export const GUESSED_HEIGHT = 104;

/**
 * Writes where each row begins into `tops` (one more entry than rows: where the last one ends,
 * gap included) and returns that end. Rows not yet measured count at the guessed height.
 */
export function placeRows(ids: readonly string[], heights: ReadonlyMap<string, number>, gap: number, tops: Float64Array): number {
  let y = 0;
  for (let i = 0; i < ids.length; i++) {
    tops[i] = y;
    y += (heights.get(ids[i]) ?? GUESSED_HEIGHT) + gap;
  }
  tops[ids.length] = y;
  return y;
}

/** The first of `count` rows placed at `tops` whose end lies below `offset`. */
function firstBelow(tops: Float64Array, count: number, offset: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] <= offset) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * The rows in the view and a screen above and below it, in list order, with `keep` added where
 * it falls outside them.
 */
export function rowsAround(
  ids: readonly string[],
  tops: Float64Array,
  view: { top: number; height: number },
  keep: string | null,
): PlacedRow[] {
  const from = firstBelow(tops, ids.length, view.top - view.height);
  const to = Math.min(ids.length, firstBelow(tops, ids.length, view.top + 2 * view.height) + 1);
  const rows: PlacedRow[] = [];
  const kept = keep === null ? -1 : ids.indexOf(keep);
  if (kept >= 0 && kept < from) rows.push({ id: ids[kept], top: tops[kept] });
  for (let i = from; i < to; i++) rows.push({ id: ids[i], top: tops[i] });
  if (kept >= to) rows.push({ id: ids[kept], top: tops[kept] });
  return rows;
}
