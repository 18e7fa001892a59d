import { Volume2 } from "lucide-react";
import { DialogueBoostControl } from "../components/DialogueBoostControl";
import { ListeningTuningPanel } from "../components/ListeningTuningPanel";
import { PresetPicker } from "../components/PresetPicker";
import { QueueControls } from "../components/QueueControls";
import { Alert } from "../components/ui/Alert";
import { DropZone } from "../intake/DropZone";
import { readDialogueBoost, saveFailureText } from "../lib/settings";
import type { AppController } from "./useAppController";

export const QUEUE_RUNNING_REASON = "Queue is running — pause to add more files";

/** The left column: the settings of the next jobs, the drop zone and the queue's controls. */
export function JobSettingsColumn({ c }: { c: AppController }) {
  const { settings, jobs } = c;
  return (
    <aside className="glass-panel flex w-[420px] shrink-0 flex-col gap-4 border-r p-4" aria-label="Job settings">
      <div className="-mr-2 min-h-0 flex-1 space-y-4 overflow-y-auto pr-2">
        <div ref={c.saveErrorBox} className="empty:hidden">
          {c.saveError ? <Alert variant="danger">{saveFailureText(c.saveError)}</Alert> : null}
        </div>
        <section className="space-y-2">
          <div className="flex items-center gap-2">
            <Volume2 className="h-3.5 w-3.5 text-accent" aria-hidden="true" style={{ width: 14, height: 14 }} />
            <h2 className="text-display text-xs font-semibold uppercase tracking-wider text-text-muted">DRC Preset</h2>
          </div>
          <PresetPicker value={settings.preset} onChange={c.applyPreset} />
        </section>
        <ListeningTuningPanel settings={settings} onChange={c.setSettings} />
        <DialogueBoostControl value={readDialogueBoost(settings)} onChange={c.setBoost} />
        <DropZone
          ref={c.intake.dropZone}
          onFilesAdded={c.intake.addFiles}
          disabled={jobs.processing}
          validating={c.intake.adding}
          disabledReason={jobs.processing && !jobs.paused ? QUEUE_RUNNING_REASON : undefined}
        />
        <div ref={c.jobsErrorBox} className="empty:hidden">
          {jobs.error ? (
            <Alert variant="danger" className="flex items-start justify-between gap-3">
              <span className="min-w-0 break-words">{jobs.error}</span>
              <button type="button" className="shrink-0 text-xs font-medium underline-offset-2 hover:underline" onClick={jobs.clearError}>
                Dismiss
              </button>
            </Alert>
          ) : null}
        </div>
      </div>
      <QueueControls
        resumableJobs={c.offeredJobs}
        pendingCount={c.pendingCount}
        processing={jobs.processing}
        paused={jobs.paused}
        updating={c.updater.status === "downloading"}
        onProcess={c.process}
        onTogglePause={c.togglePause}
        onResumeInterrupted={c.resumeInterrupted}
      />
    </aside>
  );
}
