import type { HTMLAttributes, KeyboardEvent } from "react";

/**
 * What makes a row a button that selects its job (with the pointer, Enter or Space on the row
 * itself), named by its file and its state; nothing when the row cannot be selected.
 */
export function selectableRow(
  onSelect: (() => void) | undefined,
  selected: boolean,
  label: string,
): Pick<HTMLAttributes<HTMLDivElement>, "role" | "tabIndex" | "aria-pressed" | "aria-label" | "onClick" | "onKeyDown"> {
  if (onSelect === undefined) {
    return { role: undefined, tabIndex: undefined, "aria-pressed": undefined, "aria-label": undefined, onClick: undefined, onKeyDown: undefined };
  }
  return {
    role: "button",
    tabIndex: 0,
    "aria-pressed": selected,
    "aria-label": label,
    onClick: () => onSelect(),
    onKeyDown: (e: KeyboardEvent<HTMLDivElement>) => {
      if (e.target !== e.currentTarget) return;
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        onSelect();
      }
    },
  };
}
