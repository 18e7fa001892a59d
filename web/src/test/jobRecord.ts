import type { JobRecord } from "../lib/types";

/** A pending job as the native queue would list it, with `extra` laid over it. */
export const jobRecord = (id: string, extra: Partial<JobRecord> = {}): JobRecord => ({
  job_id: id,
  input_path: `/films/${id}.mkv`,
  output_path: `/films/${id}.quillbrook-drc.mkv`,
  preset: "balanced",
  status: "pending",
  progress: 0,
  boost_offset: 0,
  resumable: false,
  ...extra,
});
