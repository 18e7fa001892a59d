import { useCallback, useEffect, useRef } from "react";
import { useLatest } from "../lib/useLatest";

/** The empty queue's own action ("Browse files"), when it is shown. */
function queueEmptyAction(): HTMLElement | null {
  const queue = document.querySelector('section[aria-label="Queue"]');
  return Array.from(queue?.querySelectorAll<HTMLElement>("button") ?? []).find((b) => b.textContent === "Browse files") ?? null;
}

/**
 * A row's removal that keeps the keyboard's place: when the removed row held the focus, it goes
 * to the row after it, else the one before, else the empty queue's "Browse files" or the drop
 * zone, once the row has left the list. Answers the removal to hand to the rows.
 */
export function useFocusAfterRemove(shownIds: readonly string[], remove: (jobId: string) => Promise<void>) {
  const shownIdsRef = useLatest(shownIds);
  const focusAfterRemove = useRef<{ removed: string; next: string | null } | null>(null);
  useEffect(() => {
    const pending = focusAfterRemove.current;
    if (pending === null || shownIds.includes(pending.removed)) return;
    focusAfterRemove.current = null;
    const focused = document.activeElement;
    if (focused !== null && focused !== document.body && focused.isConnected) return;
    const row = pending.next === null ? null : document.querySelector<HTMLElement>(`[data-job-id="${CSS.escape(pending.next)}"]`);
    const fallback = row ?? queueEmptyAction() ?? document.querySelector<HTMLElement>('[aria-label="Drop videos or click to browse"]');
    fallback?.focus();
  }, [shownIds]);

  return useCallback(
    async (jobId: string) => {
      const ids = shownIdsRef.current;
      const at = ids.indexOf(jobId);
      const rowHasFocus = document.activeElement?.closest(`[data-job-id="${CSS.escape(jobId)}"]`) != null;
      focusAfterRemove.current = rowHasFocus && at >= 0 ? { removed: jobId, next: ids[at + 1] ?? ids[at - 1] ?? null } : null;
      await remove(jobId);
    },
    [shownIdsRef, remove],
  );
}
