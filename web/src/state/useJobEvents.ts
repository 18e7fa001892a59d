import { useEffect } from "react";
import type { JobRecord } from "../lib/types";
import { useLatest } from "../lib/useLatest";
import { useShellEvent } from "../lib/useShellEvent";
import { applyJobEvent, hasEnded } from "./jobRecords";
import type { JobStore } from "./jobStore";
import type { SetJobs } from "./useJobsState";

export const JOB_PROGRESS_EVENT = "job-progress";

/**
 * Reads the list once, then follows the core's "job-progress" records into it for as long as the
 * store lives. A job that comes to an end reads the interrupted jobs again.
 */
export function useJobEvents(store: JobStore, refresh: () => Promise<void>, setJobs: SetJobs, refreshResumable: () => Promise<void>) {
  const refreshRef = useLatest(refresh);
  const setJobsRef = useLatest(setJobs);
  const refreshResumableRef = useLatest(refreshResumable);

  useEffect(() => {
    void refreshRef.current();
  }, [store]);
  useShellEvent<JobRecord>(JOB_PROGRESS_EVENT, (payload) => {
    if (payload === null || typeof payload !== "object" || typeof payload.job_id !== "string") return;
    const before = store.get(payload.job_id);
    setJobsRef.current(applyJobEvent(store.list(), payload));
    if (hasEnded(payload) && (before === undefined || !hasEnded(before))) void refreshResumableRef.current();
  });
}
