import { useCallback, useEffect, useMemo, useState } from "react";
import { listen } from "../ipc";
import * as bridge from "../lib/bridge";
import { toErrorText } from "../lib/errors";
import { useLatest } from "../lib/useLatest";
import type { AppSettings } from "../lib/settings";
import type { JobRecord, ResumableJobSummary } from "../lib/types";
import { createJobStore, type JobStore } from "./jobStore";

export const JOB_PROGRESS_EVENT = "job-progress";

export function isActive(job: Pick<JobRecord, "status">): boolean {
  return job.status === "processing" || job.status === "probing";
}

const anyActive = (jobs: readonly JobRecord[]) => jobs.some(isActive);

/** A job that has run to an end: completed, failed or cancelled. */
export function hasEnded(job: Pick<JobRecord, "status">): boolean {
  return job.status === "completed" || job.status === "failed" || job.status === "cancelled";
}

/** The list after one "job-progress" record: replaced in place, or appended when new. */
export function applyJobEvent(jobs: readonly JobRecord[], record: JobRecord): JobRecord[] {
  const at = jobs.findIndex((j) => j.job_id === record.job_id);
  if (at < 0) return [...jobs, record];
  const next = jobs.slice();
  next[at] = record;
  return next;
}

function patchJob(jobs: readonly JobRecord[], jobId: string, patch: Partial<JobRecord>): JobRecord[] {
  const at = jobs.findIndex((j) => j.job_id === jobId);
  if (at < 0) return jobs as JobRecord[];
  const next = jobs.slice();
  next[at] = { ...jobs[at], ...patch };
  return next;
}

interface JobsState {
  jobs: JobRecord[];
  resumableJobs: ResumableJobSummary[];
  processing: boolean;
  paused: boolean;
  error: string | null;
  /** Counts the failures, so that the same text twice is still a new message to bring into view. */
  errorCount: number;
}

const INITIAL: JobsState = { jobs: [], resumableJobs: [], processing: false, paused: false, error: null, errorCount: 0 };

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
  const [state, setState] = useState<JobsState>(INITIAL);
  const patch = useCallback((p: Partial<JobsState> | ((s: JobsState) => Partial<JobsState>)) => {
    setState((s) => ({ ...s, ...(typeof p === "function" ? p(s) : p) }));
  }, []);
  const [store] = useState(createJobStore);

  // Every change of the list goes through here, so the store and the state never disagree.
  const setJobs = useCallback(
    (next: JobRecord[], extra: Partial<JobsState> = {}, withProcessing = true) => {
      if (next !== store.list()) store.replace(next);
      patch({ jobs: next, ...(withProcessing ? { processing: anyActive(next) } : {}), ...extra });
    },
    [patch, store],
  );

  const refresh = useCallback(async () => {
    try {
      const [jobs, resumableJobs] = await Promise.all([bridge.listJobs(), bridge.listResumableJobs()]);
      setJobs(Array.isArray(jobs) ? jobs : [], {
        resumableJobs: Array.isArray(resumableJobs) ? resumableJobs : [],
        error: null,
      });
    } catch (e) {
      patch((s) => ({ error: toErrorText(e), errorCount: s.errorCount + 1 }));
    }
  }, [patch, setJobs]);

  // The interrupted jobs alone: the offer follows the core's list whenever a job ends (a job
  // that completes, fails or is cancelled may have taken its saved state with it).
  const refreshResumable = useCallback(async () => {
    try {
      const resumableJobs = await bridge.listResumableJobs();
      patch({ resumableJobs: Array.isArray(resumableJobs) ? resumableJobs : [] });
    } catch {
      // The offer stays as it was; a resume it makes is refused with its own text.
    }
  }, [patch]);

  // Runs the call; on success clears the error and runs `after`, on failure keeps the text.
  const act = useCallback(
    async (
      call: () => Promise<unknown>,
      after?: () => Promise<void> | void,
      onFail?: Partial<JobsState>,
      afterFail?: () => Promise<void> | void,
    ) => {
      try {
        await call();
      } catch (e) {
        patch((s) => ({ error: toErrorText(e), errorCount: s.errorCount + 1, ...onFail }));
        await afterFail?.();
        return;
      }
      patch({ error: null });
      await after?.();
    },
    [patch],
  );

  const refreshRef = useLatest(refresh);
  const setJobsRef = useLatest(setJobs);
  const pausedRef = useLatest(state.paused);
  const refreshResumableRef = useLatest(refreshResumable);

  useEffect(() => {
    let alive = true;
    let unlisten: (() => void) | undefined;
    void refreshRef.current();
    listen<JobRecord>(JOB_PROGRESS_EVENT, ({ payload }) => {
      if (!alive || payload === null || typeof payload !== "object" || typeof payload.job_id !== "string") return;
      const before = store.get(payload.job_id);
      setJobsRef.current(applyJobEvent(store.list(), payload));
      if (hasEnded(payload) && (before === undefined || !hasEnded(before))) void refreshResumableRef.current();
    }).then(
      (fn) => {
        if (alive) unlisten = fn;
        else fn();
      },
      () => undefined,
    );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, [store]);

  const actions = useMemo<JobActions>(
    () => ({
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
    }),
    [act, patch, refresh, refreshResumable, setJobs, store],
  );

  return useMemo(() => ({ ...state, ...actions, store }), [state, actions, store]);
}
