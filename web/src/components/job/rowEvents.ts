// The row is one click target (it selects its job); the controls inside it keep their presses.
import type { KeyboardEvent, MouseEvent } from "react";

// Clicks inside these never select the row.
export const stop = (e: MouseEvent | KeyboardEvent) => e.stopPropagation();

/** Handlers of a button inside the row's own click target: the press never selects the row. */
export const ownPress = (action: () => void) => ({
  onClick: (e: MouseEvent) => {
    stop(e);
    action();
  },
  onKeyDown: stop,
});
