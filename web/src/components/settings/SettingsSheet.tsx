// The panel that slides in from the right: video in previews, the output folder, a JSON backup
// of all settings, and About with versions, the update check and the legal texts. Every change
// goes to the settings store at once; there is nothing to save.
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { Settings, X } from "lucide-react";
import { type AppSettings, type ImportReport, readFlag, saveFailureText } from "../../lib/settings";
import { useAbout } from "../../lib/useAbout";
import { useReturnFocus } from "../../lib/useReturnFocus";
import { useSettingsBackup } from "../../lib/useSettingsBackup";
import type { UpdaterStatus } from "../../state/useUpdater";
import { Alert } from "../ui/Alert";
import { Label } from "../ui/Label";
import { Switch } from "../ui/Switch";
import { AboutSection } from "./AboutSection";
import { BackupSection } from "./BackupSection";
import { OutputFolderSection } from "./OutputFolderSection";
import { Section } from "./Section";

export interface SettingsSheetProps {
  open: boolean;
  settings: AppSettings;
  updaterStatus?: UpdaterStatus | null;
  updateVersion?: string | null;
  updaterError?: string | null;
  updateProgress?: number | null;
  onChange: (settings: AppSettings) => void;
  onClose: () => void;
  onExportSettings: () => string;
  /** Throws for text that is not JSON. */
  onImportSettings: (text: string) => ImportReport | void;
  onCheckForUpdates: () => void;
  onInstallUpdate: () => void;
  /** Why the record could not be stored, while that lasts. */
  saveError?: string | null;
}

export function SettingsSheet(props: SettingsSheetProps) {
  const { open, settings, onChange, onClose, onExportSettings, onImportSettings } = props;
  // The sections' own state lives here: the sheet stays mounted, its content does not.
  const backup = useSettingsBackup(onImportSettings);
  const about = useAbout(open);
  const returnFocus = useReturnFocus();

  return (
    <DialogPrimitive.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-black/50 animate-fade-in" />
        <DialogPrimitive.Content
          {...returnFocus}
          aria-describedby={undefined}
          className="fixed inset-y-0 right-0 z-50 flex h-full w-full max-w-md flex-col border-l border-border/60 bg-surface-raised shadow-elevated animate-slide-in-right focus:outline-none"
        >
          <div className="flex items-center justify-between border-b border-border/60 px-6 py-4">
            <DialogPrimitive.Title className="text-display flex items-center gap-2 text-lg font-semibold text-text">
              <Settings className="h-5 w-5 text-accent" aria-hidden="true" />
              Settings
            </DialogPrimitive.Title>
            <DialogPrimitive.Close
              aria-label="Close settings"
              title="Close settings"
              className="rounded-lg p-1 text-text-muted transition-colors hover:bg-surface-overlay hover:text-text focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent/50"
            >
              <X className="h-4 w-4" aria-hidden="true" />
            </DialogPrimitive.Close>
          </div>

          <div className="flex-1 space-y-6 overflow-y-auto p-6">
            {props.saveError ? <Alert variant="danger">{saveFailureText(props.saveError)}</Alert> : null}
            <Section title="Preview">
              <div className="flex items-start gap-3 rounded-xl border border-border/60 bg-surface/50 p-4">
                <Switch
                  id="video-preview"
                  checked={readFlag(settings, "videoPreview")}
                  onCheckedChange={(checked) => onChange({ ...settings, videoPreview: checked })}
                  className="mt-0.5"
                />
                <div className="space-y-1">
                  <Label htmlFor="video-preview">Show video in previews</Label>
                  <p className="text-xs text-text-muted">
                    Off by default to avoid spoilers. DRC tuning lives in the sidebar next to presets.
                  </p>
                </div>
              </div>
            </Section>
            <OutputFolderSection settings={settings} onChange={onChange} />
            <BackupSection backup={backup} onExportSettings={onExportSettings} />
            <AboutSection
              about={about}
              updaterStatus={props.updaterStatus}
              updateVersion={props.updateVersion}
              updaterError={props.updaterError}
              updateProgress={props.updateProgress}
              onCheckForUpdates={props.onCheckForUpdates}
              onInstallUpdate={props.onInstallUpdate}
            />
          </div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
