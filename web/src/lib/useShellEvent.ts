import { useEffect } from "react";
import { listen } from "../ipc";
import { useLatest } from "./useLatest";

/**
 * Follows the shell's `event` into `handler` while the component is mounted. The handler of the
 * latest render takes each delivery, so it need not be stable; a delivery after unmount is
 * dropped, a subscription the shell confirms only after unmount is ended at once, and one the
 * shell refuses leaves the component without the event (as if it were never sent).
 */
export function useShellEvent<T>(event: string, handler: (payload: T) => void): void {
  const handlerRef = useLatest(handler);
  useEffect(() => {
    let alive = true;
    let unlisten: (() => void) | undefined;
    listen<T>(event, ({ payload }) => {
      if (alive) handlerRef.current(payload);
    }).then(
      (fn) => {
        if (alive) unlisten = fn;
        else fn();
      },
      () => undefined,
    );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, [event, handlerRef]);
}
