import { type RefObject } from "react";
import { DRAG_DROP_EVENT, DRAG_ENTER_EVENT, DRAG_LEAVE_EVENT, DRAG_OVER_EVENT, type DragDropPayload } from "../lib/plugins";
import { useShellEvent } from "../lib/useShellEvent";

/** The zone's rectangle holds a window position (CSS pixels of the view). */
export function holdsPosition(rect: Pick<DOMRect, "left" | "top" | "right" | "bottom">, position: unknown): boolean {
  if (position === null || typeof position !== "object") return false;
  const { x, y } = position as { x?: unknown; y?: unknown };
  if (typeof x !== "number" || typeof y !== "number") return false;
  return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

/**
 * The window takes file drags itself, so the page sees them only as the shell's drag events: the
 * zone lights up while the pointer is over it (and the zone is not blocked), and the paths of a
 * drop go to `take`.
 */
export function useDragDropEvents(
  zone: RefObject<HTMLElement | null>,
  live: RefObject<{ blocked: boolean }>,
  setDragging: (dragging: boolean) => void,
  take: (paths: string[]) => void,
) {
  const follow = (payload: DragDropPayload | null) => {
    const rect = zone.current?.getBoundingClientRect();
    setDragging(!live.current.blocked && rect !== undefined && holdsPosition(rect, payload?.position));
  };
  useShellEvent<DragDropPayload | null>(DRAG_ENTER_EVENT, follow);
  useShellEvent<DragDropPayload | null>(DRAG_OVER_EVENT, follow);
  useShellEvent<null>(DRAG_LEAVE_EVENT, () => setDragging(false));
  useShellEvent<DragDropPayload | null>(DRAG_DROP_EVENT, (payload) => {
    setDragging(false);
    const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p) => typeof p === "string") : [];
    if (paths.length === 0) return;
    take(paths);
  });
}
