// The shared state of the job queue, its one owner, and the one rule by which the page learns
// of job changes.
//
// Contract for callers:
// - One JobManager per application, built by new_job_manager and shared through JobManagerPtr;
//   every command, the queue runner, the pipeline and the progress tasks reach it from any
//   worker thread, the shell from the GTK thread. Every operation takes the locks it needs
//   itself; no caller sees them.
// - The job records keep insertion order (listings and the runner's order of work follow it);
//   inserting under an existing id replaces that record in place (job_map.hpp).
// - Locks are held for one short step and never across a co_await (no operation awaits).
//   Lock order: the jobs lock, then the cancel-flags lock; the two are only ever nested that
//   way round. The queue-running lock is never nested with either.
// - "job-progress" is emitted while the jobs lock is held for writing, so the events of one job
//   leave in the order of its changes. Emit errors are dropped. The one emit made outside the
//   lock is that of a resumed job's insert (resume.hpp).
// - Reads answer copies; nothing hands out a reference into the table.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/program/app_handle.hpp"
#include "jobs/job_map.hpp"
#include "jobs/output_place.hpp"
#include "jobs/records.hpp"

namespace qdrc {

// The one event of the job code.
inline constexpr std::string_view kJobProgressEvent = "job-progress";

// A record to be queued, with the place of its output (made by prepare_job, control.hpp).
struct PreparedJob {
  JobRecord record;
  OutputPlace output_place;
};

using JobChange = std::function<void(JobRecord&)>;

// Where insert_jobs stopped: the batch's job at `index` was not queued, because `other` (a
// copy) already writes its output.
struct OutputTaken {
  std::size_t index = 0;
  JobRecord other;
};

// Why a resumed job was not inserted.
struct ReservationRefusal {
  enum class Cause {
    JobRunning,   // its record is probing or processing, or a run holds its id
    OutputTaken,  // `other` (a copy), queued or running, writes the same output
  };
  Cause cause = Cause::JobRunning;
  JobRecord other;
};

// What start_run did.
enum class RunStart {
  Refused,     // the run must not go on (see start_run)
  Claimed,     // this call took the job id for the run
  AlreadyHeld  // the run had reserved the job id before (a resumed run)
};

enum class PendingEdit { Edited, NotFound, NotPending };

enum class Removal { Removed, NotFound, Active };

class JobManager {
 public:
  JobManager() = default;
  JobManager(const JobManager&) = delete;
  JobManager& operator=(const JobManager&) = delete;

  // ---- Reading the records (shared jobs lock)

  // A copy of the job's record; none when there is no such job.
  std::optional<JobRecord> find_job(std::string_view job_id) const;
  // The job's stage: a progress value made for another one is dropped (apply_progress).
  std::optional<std::uint64_t> job_stage(std::string_view job_id) const;
  std::size_t job_count() const;
  // Copies of all records / of the pending ones, in queue order.
  std::vector<JobRecord> collect_jobs() const;
  std::vector<JobRecord> collect_pending_jobs() const;
  // True when some job's record, whatever its status, names `path` (its text) as its output.
  bool is_job_output(std::string_view path) const;
  // True while a run holds a job or a record is probing or processing.
  bool has_active_work() const;

  // ---- Changing a record (exclusive jobs lock). Each change renews the job's stage.

  // The record update rule: look the job up (absent: nothing changes, nothing is emitted,
  // false), apply `change` in place, renew its stage, emit a copy.
  bool update_job_and_emit(AppHandle& app, std::string_view job_id, const JobChange& change);
  // The same, but a job whose cancel flag is set is left alone (false): a failure that comes
  // after the user's cancel does not overwrite it.
  bool update_job_unless_cancelled(AppHandle& app, std::string_view job_id,
                                   const JobChange& change);
  // A status update of a run: none (nothing changed, nothing emitted) when the run must stop,
  // being cancelled, shutting down or finding its record gone; else the job's new stage.
  std::optional<std::uint64_t> update_running_job(AppHandle& app, std::string_view job_id,
                                                  const JobChange& change);
  // An edit of a pending job, emitted; a job that is absent or not pending is left alone.
  PendingEdit edit_pending_job(AppHandle& app, std::string_view job_id, const JobChange& change);
  // Changes the record without an event (a cancel, which the page learns from its answer).
  bool update_job_quietly(std::string_view job_id, const JobChange& change);
  // Sets the progress to `value` and emits, unless the job is gone, its stage is no longer
  // `stage` (or `stage` is 0), or `value` is below the progress it has.
  void apply_progress(AppHandle& app, std::string_view job_id, std::uint64_t stage, double value);

  // ---- Putting records in and taking them out (exclusive jobs lock)

  // Queues the jobs in order under one hold of the lock, so other readers see none of them or
  // all of them, or the ones before a refusal: a job whose output a pending or active job (of
  // this batch too) writes is not queued, and nothing after it.
  std::optional<OutputTaken> insert_jobs(const std::vector<PreparedJob>& jobs);
  // A resumed job's record goes in (replacing the job's earlier record) with its id reserved
  // for run `run_id` and its cancel flag cleared, in one step, unless the job is running or
  // another pending or active job writes its output. The caller emits the record afterwards.
  std::optional<ReservationRefusal> insert_reserved_job(const JobRecord& record,
                                                        const OutputPlace& place,
                                                        std::uint64_t run_id);
  // Removes a record that is not probing or processing, and its cancel flag with it.
  Removal remove_inactive_job(std::string_view job_id);

  // ---- Runs: one run per job id

  // A fresh run id (never 0).
  std::uint64_t next_run_id();
  // Claims the job for run `run_id` and applies `start` (emitted) in one step. Refused when
  // cancelled, shutting down, owned by another run, when the record is gone (removed), or when
  // it is no longer pending (another run has moved it on).
  RunStart start_run(AppHandle& app, std::string_view job_id, std::uint64_t run_id,
                     const JobChange& start);
  // Ends run `run_id`'s hold on the job id, unless another run owns the id by now.
  void release_run(std::string_view job_id, std::uint64_t run_id);
  bool has_active_runs() const;

  // ---- Cancel flags (a flag once set stays until its job is removed or resumed)

  void set_cancel_flag(std::string_view job_id);
  // The job's flag; false when there is none.
  bool is_job_cancelled(std::string_view job_id) const;
  // Cancelled, or the application is shutting down: the run must not go on.
  bool should_stop_job(std::string_view job_id) const;

  // ---- The queue runner's flag, pause and shutdown

  // Claims the one runner's place; false while another runner holds it.
  bool try_claim_queue();
  void release_queue();
  bool queue_running() const;

  void set_paused(bool paused);
  bool paused() const;
  // Counts the runner's looks at the pause while it holds there, so a caller can tell that the
  // runner has reached the pause rather than not yet come to it.
  void note_held_at_pause();
  std::uint64_t times_held_at_pause() const;

  // Set once: no further job starts, and every run stops at its next check.
  void begin_shutdown();
  bool shutting_down() const;

 private:
  // The caller holds jobs_mutex_ for writing.
  std::uint64_t next_stage();

  mutable std::shared_mutex jobs_mutex_;
  JobMap jobs_;
  // Under jobs_mutex_: the run that owns each job id at the moment (one run per job), and the
  // last stage number handed out.
  std::unordered_map<std::string, std::uint64_t> active_runs_;
  std::uint64_t last_stage_ = 0;

  mutable std::shared_mutex cancel_flags_mutex_;
  std::unordered_map<std::string, bool> cancel_flags_;

  mutable std::mutex queue_running_mutex_;
  bool queue_running_ = false;

  std::atomic<bool> paused_{false};
  std::atomic<std::uint64_t> times_held_at_pause_{0};
  std::atomic<bool> shutting_down_{false};
  std::atomic<std::uint64_t> last_run_id_{0};
};
using JobManagerPtr = std::shared_ptr<JobManager>;

// A manager with no jobs, no flags, the queue idle and not paused. Cannot fail.
JobManagerPtr new_job_manager();

// Emits "job-progress" with the record's JSON, dropping an emit error.
void emit_job_progress(AppHandle& app, const JobRecord& record);

}  // namespace qdrc
