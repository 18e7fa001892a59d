import { useCallback } from "react";
import * as bridge from "../lib/bridge";
import { toErrorText } from "../lib/errors";
import type { JobsState, PatchJobsState, SetJobs } from "./useJobsState";

/**
 * Runs the call; on success clears the error and runs `after`, on failure keeps the text, merges
 * `onFail` and runs `afterFail`.
 */
export type ActOnJobs = (
  call: () => Promise<unknown>,
  after?: () => Promise<void> | void,
  onFail?: Partial<JobsState>,
  afterFail?: () => Promise<void> | void,
) => Promise<void>;

/** The calls to the core that the job store's actions and events are made of. */
export function useJobCalls(patch: PatchJobsState, setJobs: SetJobs) {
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

  const act = useCallback<ActOnJobs>(
    async (call, after, onFail, afterFail) => {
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
  return { refresh, refreshResumable, act };
}
