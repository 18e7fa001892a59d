// Resuming a job whose loudness pass was done in an earlier run: the job is rebuilt from its
// resume-state file and encoded with the stored loudness values, inside the caller's task.
//
// Contract for callers (the resume_job and list_resumable_jobs commands):
// - resume_job resolves the local data folder through the app handle, loads the state file
//   named by `job_id` (ids holding "/", "\" or ":" are not looked up), inserts the rebuilt
//   record as "pending" (clearing an earlier cancel of the job, so that the run it asks for
//   happens) and emits it just after the jobs lock is released, then awaits
//   process_job with the stored values. It takes neither queue_running nor paused.
// - Errors: Path "unknown path"; the errors of load_job_state; Job "No resumable state for job
//   {}"; Job "Job is already running: {}" while the job's record is probing or processing or
//   another run owns it; then the pipeline's error (the record is not marked failed).
// - While the resumed run lasts the job id is reserved, so the queue runner leaves the record
//   alone even while it is still "pending".
#pragma once

#include <string>
#include <vector>

#include "jobs/pipeline.hpp"
#include "jobs/records.hpp"
#include "jobs/resume_state.hpp"

namespace qdrc {

// "Resuming after loudnorm pass 1…" (U+2026 at the end).
inline constexpr std::string_view kResumingMessage = "Resuming after loudnorm pass 1\u2026";

// The record a resumed job starts with: pending, progress 45, resumable.
JobRecord resumed_job_record(const JobResumeState& state);

Task<Status> resume_job(AppHandlePtr app, JobManagerPtr manager, FfmpegRunnerPtr runner,
                        std::string job_id, ProcessQueueOptions options);

// One summary per valid state file, in listing order.
Result<std::vector<ResumableJobSummary>> list_resumable_jobs(const AppHandle& app);

}  // namespace qdrc
