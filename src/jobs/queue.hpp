// The queue runner: works through the jobs that were pending when it started, one at a time.
//
// Contract for callers:
// - run_queue is a task on the pool; start_queue (control.hpp) spawns it detached. At most one
//   runner is active; a second one ends at once with Job "Queue is already processing".
// - Before each job it waits in 250 ms steps (a timer, not a busy loop) while the queue is
//   paused, and skips jobs whose cancel flag is set. A job's error is written into its record
//   ("failed", the error's display text, "Failed") unless the job was cancelled meanwhile; it
//   never ends the run. After shutdown_jobs no further job starts.
// - Holds no lock while it waits or while a job runs.
#pragma once

#include <chrono>

#include "jobs/pipeline.hpp"

namespace qdrc {

inline constexpr std::chrono::milliseconds kPauseStep{250};

Task<Status> run_queue(JobContext context, ProcessQueueOptions options);

}  // namespace qdrc
