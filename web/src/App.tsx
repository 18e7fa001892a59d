import { Volume2 } from "lucide-react";
import { Suspense, useCallback, useMemo, useState } from "react";
import { DialogueBoostControl } from "./components/DialogueBoostControl";
import { DropZone } from "./intake/DropZone";
import { Header } from "./components/Header";
import { ListeningTuningPanel } from "./components/ListeningTuningPanel";
import { PresetPicker } from "./components/PresetPicker";
import { QueueControls } from "./components/QueueControls";
import { QueuePanel, type QueueFilter, type RowActions, useShownIds } from "./components/QueuePanel";
import { PreviewDialog } from "./components/slots/PreviewDialog";
import { SettingsSheet } from "./components/slots/SettingsSheet";
import { UpdateBanner } from "./components/slots/UpdateBanner";
import { Alert } from "./components/ui/Alert";
import { useLatest } from "./lib/useLatest";
import { useRevealOnChange } from "./lib/useRevealOnChange";
import { useTextOnlySelectAll } from "./lib/useTextOnlySelectAll";
import { type AppSettings, readDialogueBoost, saveFailureText } from "./lib/settings";
import { isActive, useJobs } from "./state/useJobs";
import { useSettings } from "./state/useSettings";
import { bannerVisible, useUpdater } from "./state/useUpdater";
import { useFocusAfterRemove } from "./useFocusAfterRemove";
import { useQueueIntake } from "./intake/useQueueIntake";

export const QUEUE_RUNNING_REASON = "Queue is running — pause to add more files";

export default function App() {
  const [settings, setSettings, { exportSettings, importSettings, saveError }] = useSettings();
  const jobs = useJobs();
  const updater = useUpdater(jobs.processing);
  useTextOnlySelectAll();

  const [settingsOpen, setSettingsOpen] = useState(false);
  const [previewTarget, setPreviewTarget] = useState<{ path: string; preset: string } | null>(null);
  const [selectedJobId, setSelectedJobId] = useState<string | null>(null);
  const [queueFilter, setQueueFilter] = useState<QueueFilter>("all");

  const saveErrorBox = useRevealOnChange<HTMLDivElement>(saveError);
  // A queue action's failure is brought into view like the intake's messages.
  const jobsErrorBox = useRevealOnChange<HTMLDivElement>(jobs.error === null ? null : jobs.errorCount);
  // Callbacks read the latest record and actions through refs, so they stay stable and the
  // memoised children do not redraw on every event.
  const settingsRef = useLatest<AppSettings>(settings);
  const jobsRef = useLatest(jobs);

  const shownIds = useShownIds(jobs.jobs, queueFilter);
  // A job being run (a resume that has started) is not offered again: its resume would be refused.
  const offeredJobs = useMemo(() => {
    const running = new Set(jobs.jobs.filter(isActive).map((j) => j.job_id));
    return jobs.resumableJobs.filter((r) => !running.has(r.job_id));
  }, [jobs.jobs, jobs.resumableJobs]);
  const offeredIds = useMemo(() => new Set(offeredJobs.map((r) => r.job_id)), [offeredJobs]);
  const pendingCount = useMemo(() => jobs.jobs.reduce((n, j) => n + (j.status === "pending" ? 1 : 0), 0), [jobs.jobs]);

  const applyPreset = useCallback((preset: string) => setSettings((s) => ({ ...s, preset })), [setSettings]);
  const setBoost = useCallback((value: number) => setSettings((s) => ({ ...s, dialogueBoost: value })), [setSettings]);

  const intake = useQueueIntake(settingsRef, jobsRef, setSelectedJobId);

  // A removed job is no longer selected; the keyboard stays in the list (see the hook).
  const removeJob = useCallback(async (jobId: string) => {
    await jobsRef.current.remove(jobId);
    setSelectedJobId((current) => (current === jobId ? null : current));
  }, []);
  const handleRemove = useFocusAfterRemove(shownIds, removeJob);

  const rowActions = useMemo<RowActions>(
    () => ({
      select: (jobId) => setSelectedJobId(jobId),
      cancel: (jobId) => void jobsRef.current.cancel(jobId),
      remove: (jobId) => void handleRemove(jobId),
      preview: (path, preset) => setPreviewTarget({ path, preset }),
      boostOffset: (jobId, value) => jobsRef.current.updateBoostOffset(jobId, value),
      preset: (jobId, preset) => jobsRef.current.updatePreset(jobId, preset),
      audioStream: (jobId, index) => jobsRef.current.updateAudioStream(jobId, index),
    }),
    [handleRemove],
  );

  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  const process = useCallback(() => void jobsRef.current.start(settingsRef.current), []);
  const togglePause = useCallback(() => {
    const j = jobsRef.current;
    if (!j.paused) return void j.pause();
    // The core's run ends when it has no pending job left, and its resume only lets a run that
    // still waits go on: with no file being worked on, the run may be over, so the queue is
    // started again (a start while a run waits is refused by the core and changes nothing).
    void (j.processing ? j.resumeProcessing() : j.start(settingsRef.current));
  }, []);
  const resumeInterrupted = useCallback((jobId: string) => void jobsRef.current.resumeInterrupted(jobId, settingsRef.current), []);

  const updaterRef = useLatest(updater);
  const checkForUpdates = useCallback(() => void updaterRef.current.checkForUpdates(), []);
  const installUpdate = useCallback(() => void updaterRef.current.install(), []);
  const dismissUpdate = useCallback(() => updaterRef.current.dismiss(), []);
  const closePreview = useCallback(() => setPreviewTarget(null), []);
  const applySuggestedPreset = useCallback(
    (preset: string) => {
      applyPreset(preset);
      setPreviewTarget((t) => (t ? { ...t, preset } : t));
    },
    [applyPreset],
  );

  const showBanner = bannerVisible(updater);

  return (
    <div className="bg-app flex h-full flex-col overflow-hidden text-text">
      <Header onOpenSettings={openSettings} />
      {showBanner && updater.update ? (
        <UpdateBanner
          version={updater.update.version}
          status={updater.status}
          progress={updater.progress}
          error={updater.error}
          onInstall={installUpdate}
          onDismiss={dismissUpdate}
        />
      ) : null}
      <main className="flex min-h-0 flex-1">
        <aside className="glass-panel flex w-[420px] shrink-0 flex-col gap-4 border-r p-4" aria-label="Job settings">
          <div className="-mr-2 min-h-0 flex-1 space-y-4 overflow-y-auto pr-2">
            <div ref={saveErrorBox} className="empty:hidden">
              {saveError ? <Alert variant="danger">{saveFailureText(saveError)}</Alert> : null}
            </div>
            <section className="space-y-2">
              <div className="flex items-center gap-2">
                <Volume2 className="h-3.5 w-3.5 text-accent" aria-hidden="true" style={{ width: 14, height: 14 }} />
                <h2 className="text-display text-xs font-semibold uppercase tracking-wider text-text-muted">DRC Preset</h2>
              </div>
              <PresetPicker value={settings.preset} onChange={applyPreset} />
            </section>
            <ListeningTuningPanel settings={settings} onChange={setSettings} />
            <DialogueBoostControl value={readDialogueBoost(settings)} onChange={setBoost} />
            <DropZone
              ref={intake.dropZone}
              onFilesAdded={intake.addFiles}
              disabled={jobs.processing}
              validating={intake.adding}
              disabledReason={jobs.processing && !jobs.paused ? QUEUE_RUNNING_REASON : undefined}
            />
            <div ref={jobsErrorBox} className="empty:hidden">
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
            resumableJobs={offeredJobs}
            pendingCount={pendingCount}
            processing={jobs.processing}
            paused={jobs.paused}
            updating={updater.status === "downloading"}
            onProcess={process}
            onTogglePause={togglePause}
            onResumeInterrupted={resumeInterrupted}
          />
        </aside>
        <QueuePanel
          shownIds={shownIds}
          total={jobs.jobs.length}
          store={jobs.store}
          filter={queueFilter}
          onFilterChange={setQueueFilter}
          selectedJobId={selectedJobId}
          offeredIds={offeredIds}
          actions={rowActions}
          onBrowse={intake.browseFiles}
        />
      </main>
      {/* The sheet and the dialog are loaded after the first screen (see slots/). */}
      <Suspense fallback={null}>
        <SettingsSheet
          open={settingsOpen}
          settings={settings}
          updaterStatus={updater.status}
          updateVersion={updater.update?.version ?? null}
          updaterError={updater.error}
          updateProgress={updater.progress}
          onChange={setSettings}
          onClose={closeSettings}
          onExportSettings={exportSettings}
          onImportSettings={importSettings}
          onCheckForUpdates={checkForUpdates}
          onInstallUpdate={installUpdate}
          saveError={saveError}
        />
      </Suspense>
      {previewTarget ? (
        <Suspense fallback={null}>
          <PreviewDialog
            path={previewTarget.path}
            preset={previewTarget.preset}
            settings={settings}
            onClose={closePreview}
            onApplySuggestedPreset={applySuggestedPreset}
          />
        </Suspense>
      ) : null}
    </div>
  );
}
