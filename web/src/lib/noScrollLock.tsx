import type { ReactNode } from "react";

// Stands in for the scroll lock the dialog library puts around a modal dialog's overlay and
// content. The page's body never scrolls (the window's panes scroll inside it, and the modal's
// overlay covers them, so no wheel or key reaches them), which leaves the lock nothing to do
// but cost the page's script some 8 KB. The dialogs keep their focus trap, their outside-click
// and Escape handling and the hiding of the rest of the page from assistive technology.
export function RemoveScroll({ children }: { children?: ReactNode }) {
  return children;
}
