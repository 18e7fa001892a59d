import type { JobRecord } from "../lib/types";

export function isActive(job: Pick<JobRecord, "status">): boolean {
  return job.status === "processing" || job.status === "probing";
}

export const anyActive = (jobs: readonly JobRecord[]) => jobs.some(isActive);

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

export function patchJob(jobs: readonly JobRecord[], jobId: string, patch: Partial<JobRecord>): JobRecord[] {
  const at = jobs.findIndex((j) => j.job_id === jobId);
  if (at < 0) return jobs as JobRecord[];
  const next = jobs.slice();
  next[at] = { ...jobs[at], ...patch };
  return next;
}
