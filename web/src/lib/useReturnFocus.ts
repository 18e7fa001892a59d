import { useCallback, useRef } from "react";

/**
 * Focus handlers for a modal of the dialog primitive that is opened without a trigger element of
 * its own. The primitive would hand focus back to its trigger and, without one, leaves it on the
 * page's body, so a keyboard user would start again from the top. These give it back to the
 * element that had it when the modal opened (such as a row's "Preview" button), while that
 * element is still on the page, else to the queue row it was in (a row's "Preview" goes when its
 * job starts meanwhile).
 */
export function useReturnFocus() {
  const opener = useRef<HTMLElement | null>(null);
  const openerRow = useRef<HTMLElement | null>(null);
  const onOpenAutoFocus = useCallback(() => {
    const el = document.activeElement;
    opener.current = el instanceof HTMLElement && el !== document.body ? el : null;
    openerRow.current = opener.current?.closest<HTMLElement>("[data-job-id]") ?? null;
  }, []);
  const onCloseAutoFocus = useCallback((event: Event) => {
    const el = [opener.current, openerRow.current].find((candidate) => candidate?.isConnected);
    opener.current = openerRow.current = null;
    if (el) {
      event.preventDefault();
      el.focus();
    }
  }, []);
  return { onOpenAutoFocus, onCloseAutoFocus };
}
