import type { RefObject } from "react";
import type { AppSettings } from "../lib/settings";
import * as bridge from "../lib/bridge";
import { patchJob } from "./jobRecords";
import type { JobStore } from "./jobStore";
import type { ActOnJobs } from "./useJobCalls";
import type { PatchJobsState, SetJobs } from "./useJobsState";

/** What the job store does for the page: the calls to the core and their effects on the list. */
export interface JobActions {
  refresh: () => Promise<void>;
  start: (settings: AppSettings) => Promise<void>;
  pause: () => Promise<void>;
  resumeProcessing: () => Promise<void>;
  resumeInterrupted: (jobId: string, settings: AppSettings) => Promise<void>;
  cancel: (jobId: string) => Promise<void>;
  remove: (jobId: string) => Promise<void>;
  updateBoostOffset: (jobId: string, boostOffset: number) => void;
  updatePreset: (jobId: string, preset: string) => void;
  updateAudioStream: (jobId: string, audioStreamIndex: number) => void;
  clearError: () => void;
}

export interface JobActionParts {
  act: ActOnJobs;
  patch: PatchJobsState;
  refresh: () => Promise<void>;
  refreshResumable: () => Promise<void>;
  setJobs: SetJobs;
  store: JobStore;
  /** Whether the queue is paused, as last drawn or as set by a start since. */
  pausedRef: RefObject<boolean>;
}

/** What the page may ask of the job store, each a call to the core and its effect on the list. */
export function jobActions({ act, patch, refresh, refreshResumable, setJobs, store, pausedRef }: JobActionParts): JobActions {
  return {
    refresh,
    start: (settings) => {
      // A paused native runner would keep waiting (and a second start ends at once while it
      // waits), so starting from a paused queue resumes it first.
      const wasPaused = pausedRef.current;
      pausedRef.current = false;
      patch({ processing: true, paused: false });
      return act(
        async () => {
          if (wasPaused) await bridge.resumeQueue();
          await bridge.startQueue(settings);
        },
        refresh,
        { processing: false },
      );
    },
    pause: () => act(bridge.pauseQueue, () => patch({ paused: true })),
    resumeProcessing: () => act(bridge.resumeQueue, () => patch({ paused: false })),
    resumeInterrupted: (jobId, settings) => {
      patch({ processing: true });
      // A refused resume (its state is gone) leaves no stale offer behind.
      return act(() => bridge.resumeJob(jobId, settings), refresh, { processing: false }, refreshResumable);
    },
    cancel: (jobId) => act(() => bridge.cancelJob(jobId), refresh),
    remove: (jobId) => act(() => bridge.removeJob(jobId), refresh),
    // These leave `processing` alone: only the list's own status changes may move it. A
    // refused edit is not reported: the record as the core holds it comes with the next
    // event or refresh.
    updateBoostOffset: (jobId, boostOffset) => {
      setJobs(patchJob(store.list(), jobId, { boost_offset: boostOffset }), {}, false);
      bridge.updateJobBoostOffset(jobId, boostOffset).catch(() => undefined);
    },
    updatePreset: (jobId, preset) => {
      setJobs(patchJob(store.list(), jobId, { preset }), {}, false);
      bridge.updateJobPreset(jobId, preset).catch(() => undefined);
    },
    // The choice shows when the changed record comes back (its event or this refresh).
    updateAudioStream: (jobId, audioStreamIndex) => {
      void refresh();
      bridge.updateJobAudioStream(jobId, audioStreamIndex).catch(() => undefined);
    },
    clearError: () => patch({ error: null }),
  };
}
