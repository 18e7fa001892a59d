import { useState, type FocusEvent } from "react";

/**
 * The id of the row (a box with `data-row-slot`) that holds the keyboard's focus, followed by
 * the list's focus and blur handlers; null once the focus leaves the list.
 */
export function useFocusedRow() {
  const [focused, setFocused] = useState<string | null>(null);
  const focusIn = (e: FocusEvent) => setFocused((e.target as HTMLElement).closest<HTMLElement>("[data-row-slot]")?.dataset.rowSlot ?? null);
  const focusOut = (e: FocusEvent) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocused(null);
  };
  return { focused, focusIn, focusOut };
}
