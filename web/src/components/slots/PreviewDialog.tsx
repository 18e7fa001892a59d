// Seat of the preview dialog. Mounted only while a preview target is set, so it starts afresh
// each time it opens.
import type { AppSettings } from "../../lib/settings";

export interface PreviewDialogProps {
  path: string;
  preset: string;
  settings: AppSettings;
  onClose: () => void;
  onApplySuggestedPreset: (preset: string) => void;
}

export function PreviewDialog(_props: PreviewDialogProps) {
  return null;
}
