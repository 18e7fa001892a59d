// Seat of the settings sheet. Always mounted, shown while `open`, so its own state survives
// closing.
import type { AppSettings } from "../../lib/settings";
import type { UpdaterStatus } from "../../state/useUpdater";

export interface SettingsSheetProps {
  open: boolean;
  settings: AppSettings;
  updaterStatus: UpdaterStatus;
  updateVersion: string | null;
  updaterError: string | null;
  updateProgress: number | null;
  onChange: (settings: AppSettings) => void;
  onClose: () => void;
  onExportSettings: () => string;
  /** Throws for text that is not JSON. */
  onImportSettings: (text: string) => void;
  onCheckForUpdates: () => void;
  onInstallUpdate: () => void;
}

export function SettingsSheet(_props: SettingsSheetProps) {
  return null;
}
