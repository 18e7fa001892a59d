import { useEffect, useRef, type FocusEvent } from "react";

/**
 * Keeps the keyboard's focus in a group of controls when the focused one is disabled or goes:
 * it moves to `preferred` when that is there, else to the group's first enabled button. It does
 * so only while the focus was last in the group; a press or a focus elsewhere is the user
 * moving on. `box` goes on the group, with `onFocus` and `onBlur`.
 */
export function useFocusHandover<P extends HTMLElement>() {
  const box = useRef<HTMLDivElement>(null);
  const preferred = useRef<P>(null);
  const holdsFocus = useRef(false);
  useEffect(() => {
    if (!holdsFocus.current) return;
    const focused = document.activeElement;
    const lost = focused === null || focused === document.body || (focused instanceof HTMLButtonElement && focused.disabled);
    if (!lost) return;
    const next = preferred.current ?? box.current?.querySelector<HTMLButtonElement>("button:not(:disabled)");
    next?.focus();
  });
  // A press elsewhere (even on nothing focusable) is the user moving on too.
  useEffect(() => {
    const away = (e: PointerEvent) => {
      if (!(e.target instanceof Node && box.current?.contains(e.target))) holdsFocus.current = false;
    };
    document.addEventListener("pointerdown", away, true);
    return () => document.removeEventListener("pointerdown", away, true);
  }, []);
  const onFocus = () => (holdsFocus.current = true);
  // A blur to nowhere is a control that went or was disabled; a blur to another element is the
  // user moving on.
  const onBlur = (e: FocusEvent<HTMLElement>) => {
    if (e.relatedTarget !== null && !e.currentTarget.contains(e.relatedTarget as Node)) holdsFocus.current = false;
  };
  return { box, preferred, onFocus, onBlur };
}
