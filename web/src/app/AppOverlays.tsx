import { Suspense } from "react";
import { PreviewDialog } from "../components/slots/PreviewDialog";
import { SettingsSheet } from "../components/slots/SettingsSheet";
import type { AppController } from "./useAppController";

/** The settings sheet and the preview dialog, loaded after the first screen (see slots/). */
export function AppOverlays({ c }: { c: AppController }) {
  const { updater, previewTarget } = c;
  return (
    <>
      <Suspense fallback={null}>
        <SettingsSheet
          open={c.settingsOpen}
          settings={c.settings}
          updaterStatus={updater.status}
          updateVersion={updater.update?.version ?? null}
          updaterError={updater.error}
          updateProgress={updater.progress}
          onChange={c.setSettings}
          onClose={c.closeSettings}
          onExportSettings={c.exportSettings}
          onImportSettings={c.importSettings}
          onCheckForUpdates={c.checkForUpdates}
          onInstallUpdate={c.installUpdate}
          saveError={c.saveError}
        />
      </Suspense>
      {previewTarget ? (
        <Suspense fallback={null}>
          <PreviewDialog
            path={previewTarget.path}
            preset={previewTarget.preset}
            settings={c.settings}
            onClose={c.closePreview}
            onApplySuggestedPreset={c.applySuggestedPreset}
          />
        </Suspense>
      ) : null}
    </>
  );
}
