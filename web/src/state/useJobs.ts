import { useMemo } from "react";
import type { AppSettings } from "../lib/settings";
import { useLatest } from "../lib/useLatest";
import { jobActions } from "./jobActions";
import type { JobStore } from "./jobStore";
import { useJobCalls } from "./useJobCalls";
import { useJobEvents } from "./useJobEvents";
import { type JobsState, useJobsState } from "./useJobsState";

export { applyJobEvent, hasEnded, isActive } from "./jobRecords";
export { JOB_PROGRESS_EVENT } from "./useJobEvents";

export interface JobsApi extends JobsState {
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
  /** The same list, followed per job id (for the rows). */
  store: JobStore;
}

export type JobActions = Omit<JobsApi, keyof JobsState | "store">;

export function useJobs(): JobsApi {
  const { state, patch, store, setJobs } = useJobsState();
  const { refresh, refreshResumable, act } = useJobCalls(patch, setJobs);
  const pausedRef = useLatest(state.paused);
  useJobEvents(store, refresh, setJobs, refreshResumable);

  const actions = useMemo(
    () => jobActions({ act, patch, refresh, refreshResumable, setJobs, store, pausedRef }),
    [act, patch, refresh, refreshResumable, setJobs, store],
  );

  return useMemo(() => ({ ...state, ...actions, store }), [state, actions, store]);
}
