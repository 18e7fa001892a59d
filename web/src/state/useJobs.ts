import { useMemo } from "react";
import { useLatest } from "../lib/useLatest";
import { type JobActions, jobActions } from "./jobActions";
import type { JobStore } from "./jobStore";
import { useJobCalls } from "./useJobCalls";
import { useJobEvents } from "./useJobEvents";
import { type JobsState, useJobsState } from "./useJobsState";

export { applyJobEvent, hasEnded, isActive } from "./jobRecords";
export { JOB_PROGRESS_EVENT } from "./useJobEvents";

export interface JobsApi extends JobsState, JobActions {
  /** The same list, followed per job id (for the rows). */
  store: JobStore;
}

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
