import { useCallback, useState } from "react";
import type { JobRecord, ResumableJobSummary } from "../lib/types";
import { anyActive } from "./jobRecords";
import { createJobStore } from "./jobStore";

export interface JobsState {
  jobs: JobRecord[];
  resumableJobs: ResumableJobSummary[];
  processing: boolean;
  paused: boolean;
  error: string | null;
  /** Counts the failures, so that the same text twice is still a new message to bring into view. */
  errorCount: number;
}

const INITIAL: JobsState = { jobs: [], resumableJobs: [], processing: false, paused: false, error: null, errorCount: 0 };

/** Merges a change into the state, given as fields or as fields made from the state before. */
export type PatchJobsState = (p: Partial<JobsState> | ((s: JobsState) => Partial<JobsState>)) => void;

/** Replaces the list; `processing` follows its statuses unless `withProcessing` is false. */
export type SetJobs = (next: JobRecord[], extra?: Partial<JobsState>, withProcessing?: boolean) => void;

/** The job store's state, and the same list followed per job id (for the rows). */
export function useJobsState() {
  const [state, setState] = useState<JobsState>(INITIAL);
  const patch = useCallback<PatchJobsState>((p) => {
    setState((s) => ({ ...s, ...(typeof p === "function" ? p(s) : p) }));
  }, []);
  const [store] = useState(createJobStore);

  // Every change of the list goes through here, so the store and the state never disagree.
  const setJobs = useCallback<SetJobs>(
    (next, extra = {}, withProcessing = true) => {
      if (next !== store.list()) store.replace(next);
      patch({ jobs: next, ...(withProcessing ? { processing: anyActive(next) } : {}), ...extra });
    },
    [patch, store],
  );
  return { state, patch, store, setJobs };
}
