import { probeMedia } from "../lib/bridge";
import type { JobRecord, MediaInfo } from "../lib/types";

/**
 * The job list with a subscription per job id, so that a row can follow its own record and a
 * change to one job wakes only that row. `useJobs` is its only writer; it also keeps the list
 * in its state for everything that needs the whole queue.
 */
export interface JobStore {
  list(): readonly JobRecord[];
  get(jobId: string): JobRecord | undefined;
  /** Replaces the whole list; wakes every id whose record changed, appeared or went. */
  replace(next: readonly JobRecord[]): void;
  subscribe(jobId: string, listener: () => void): () => void;
  /**
   * Asks the core what a job's file holds. Not kept here: the core keeps every answer, and a
   * row asks again whenever its job becomes pending or completed.
   */
  probeMedia(path: string): Promise<MediaInfo>;
}

export function createJobStore(): JobStore {
  let jobs: readonly JobRecord[] = [];
  let byId = new Map<string, JobRecord>();
  const listeners = new Map<string, Set<() => void>>();

  const wake = (jobId: string) => listeners.get(jobId)?.forEach((l) => l());

  return {
    list: () => jobs,
    get: (jobId) => byId.get(jobId),
    replace(next) {
      const before = byId;
      jobs = next;
      byId = new Map(next.map((j) => [j.job_id, j]));
      for (const [id, record] of byId) if (before.get(id) !== record) wake(id);
      for (const id of before.keys()) if (!byId.has(id)) wake(id);
    },
    subscribe(jobId, listener) {
      let set = listeners.get(jobId);
      if (!set) listeners.set(jobId, (set = new Set()));
      set.add(listener);
      return () => {
        set.delete(listener);
        if (set.size === 0) listeners.delete(jobId);
      };
    },
    probeMedia: (path) => probeMedia(path),
  };
}
