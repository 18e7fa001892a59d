import { type Dispatch, type RefObject, type SetStateAction, useCallback, useMemo, useState } from "react";
import { type QueueFilter, type RowActions, useShownIds } from "../components/QueuePanel";
import { useQueueIntake } from "../intake/useQueueIntake";
import { type AppSettings } from "../lib/settings";
import { useLatest } from "../lib/useLatest";
import { useRevealOnChange } from "../lib/useRevealOnChange";
import { useTextOnlySelectAll } from "../lib/useTextOnlySelectAll";
import { isActive, type JobsApi, useJobs } from "../state/useJobs";
import { useSettings } from "../state/useSettings";
import { type UpdaterApi, useUpdater } from "../state/useUpdater";
import { useFocusAfterRemove } from "./useFocusAfterRemove";

export interface PreviewTarget {
  path: string;
  preset: string;
}

/** The queue as the page lists it: the jobs the filter shows, the resumes offered, the pending. */
function useQueueView(jobs: JobsApi, queueFilter: QueueFilter) {
  const shownIds = useShownIds(jobs.jobs, queueFilter);
  // A job being run (a resume that has started) is not offered again: its resume would be refused.
  const offeredJobs = useMemo(() => {
    const running = new Set(jobs.jobs.filter(isActive).map((j) => j.job_id));
    return jobs.resumableJobs.filter((r) => !running.has(r.job_id));
  }, [jobs.jobs, jobs.resumableJobs]);
  const offeredIds = useMemo(() => new Set(offeredJobs.map((r) => r.job_id)), [offeredJobs]);
  const pendingCount = useMemo(() => jobs.jobs.reduce((n, j) => n + (j.status === "pending" ? 1 : 0), 0), [jobs.jobs]);
  return { shownIds, offeredJobs, offeredIds, pendingCount };
}

/** What a row's buttons do. */
function useRowActions(
  jobsRef: RefObject<JobsApi>,
  shownIds: readonly string[],
  setSelectedJobId: Dispatch<SetStateAction<string | null>>,
  setPreviewTarget: Dispatch<SetStateAction<PreviewTarget | null>>,
) {
  // A removed job is no longer selected; the keyboard stays in the list (see the hook).
  const removeJob = useCallback(async (jobId: string) => {
    await jobsRef.current.remove(jobId);
    setSelectedJobId((current) => (current === jobId ? null : current));
  }, []);
  const handleRemove = useFocusAfterRemove(shownIds, removeJob);

  return useMemo<RowActions>(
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
}

/** Process, pause or go on, and resume an interrupted job, with the settings of the moment. */
function useQueueCommands(jobsRef: RefObject<JobsApi>, settingsRef: RefObject<AppSettings>) {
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
  return { process, togglePause, resumeInterrupted };
}

function useUpdaterCommands(updater: UpdaterApi) {
  const updaterRef = useLatest(updater);
  const checkForUpdates = useCallback(() => void updaterRef.current.checkForUpdates(), []);
  const installUpdate = useCallback(() => void updaterRef.current.install(), []);
  const dismissUpdate = useCallback(() => updaterRef.current.dismiss(), []);
  return { checkForUpdates, installUpdate, dismissUpdate };
}

/**
 * The root view's state and commands: the three stores, what is open and selected, and the
 * callbacks handed to the layout. Callbacks read the latest record and actions through refs, so
 * they stay stable and the memoised children do not redraw on every event.
 */
export function useAppController() {
  const [settings, setSettings, { exportSettings, importSettings, saveError }] = useSettings();
  const jobs = useJobs();
  const updater = useUpdater(jobs.processing);
  useTextOnlySelectAll();

  const [settingsOpen, setSettingsOpen] = useState(false);
  const [previewTarget, setPreviewTarget] = useState<PreviewTarget | null>(null);
  const [selectedJobId, setSelectedJobId] = useState<string | null>(null);
  const [queueFilter, setQueueFilter] = useState<QueueFilter>("all");

  const saveErrorBox = useRevealOnChange<HTMLDivElement>(saveError);
  // A queue action's failure is brought into view like the intake's messages.
  const jobsErrorBox = useRevealOnChange<HTMLDivElement>(jobs.error === null ? null : jobs.errorCount);
  const settingsRef = useLatest<AppSettings>(settings);
  const jobsRef = useLatest(jobs);

  const view = useQueueView(jobs, queueFilter);
  const applyPreset = useCallback((preset: string) => setSettings((s) => ({ ...s, preset })), [setSettings]);
  const setBoost = useCallback((value: number) => setSettings((s) => ({ ...s, dialogueBoost: value })), [setSettings]);
  const intake = useQueueIntake(settingsRef, jobsRef, setSelectedJobId);
  const rowActions = useRowActions(jobsRef, view.shownIds, setSelectedJobId, setPreviewTarget);

  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  const queueCommands = useQueueCommands(jobsRef, settingsRef);
  const updaterCommands = useUpdaterCommands(updater);
  const closePreview = useCallback(() => setPreviewTarget(null), []);
  const applySuggestedPreset = useCallback(
    (preset: string) => {
      applyPreset(preset);
      setPreviewTarget((t) => (t ? { ...t, preset } : t));
    },
    [applyPreset],
  );

  return {
    settings,
    setSettings,
    exportSettings,
    importSettings,
    saveError,
    jobs,
    updater,
    settingsOpen,
    previewTarget,
    selectedJobId,
    queueFilter,
    setQueueFilter,
    saveErrorBox,
    jobsErrorBox,
    ...view,
    applyPreset,
    setBoost,
    intake,
    rowActions,
    openSettings,
    closeSettings,
    ...queueCommands,
    ...updaterCommands,
    closePreview,
    applySuggestedPreset,
  };
}

export type AppController = ReturnType<typeof useAppController>;
