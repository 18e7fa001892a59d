import { useEffect } from "react";

// Field types whose text Ctrl+A selects; on anything else it would select the page's text.
const TEXT_INPUT_TYPES = new Set(["text", "search", "url", "tel", "email", "password", "number"]);

/** Whether Ctrl+A on this element selects text the person can edit or copy from a field. */
export function selectsOwnText(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && TEXT_INPUT_TYPES.has(target.type);
}

/**
 * Ctrl+A (Cmd+A) selects all only inside a text field. The window is an application, not a
 * document: elsewhere it would paint the whole interface as selected text.
 */
export function useTextOnlySelectAll() {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== "a") return;
      if (!selectsOwnText(e.target)) e.preventDefault();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);
}
