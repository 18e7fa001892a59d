// The shared state of the job queue and the one rule by which the page learns of job changes.
//
// Contract for callers:
// - One JobManager per application, built by new_job_manager and shared through JobManagerPtr;
//   every command, the queue runner, the pipeline and the progress tasks reach it from any
//   worker thread.
// - `jobs` keeps insertion order (listings and the runner's order of work follow it); inserting
//   under an existing id replaces that record in place.
// - Locks are held for one short step and never across a co_await. Where two are nested the
//   order is always jobs_mutex before cancel_flags_mutex; queue_running_mutex is never nested.
// - "job-progress" is emitted while jobs_mutex is held for writing, so the events of one job
//   leave in the order of its changes. Emit errors are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app_handle.hpp"
#include "jobs/output_place.hpp"
#include "jobs/records.hpp"

namespace qdrc {

// The one event of the job code.
inline constexpr std::string_view kJobProgressEvent = "job-progress";

// A record and the bookkeeping kept beside it (never serialised).
struct JobEntry {
  JobRecord record;
  // Renewed by every change of the job's stage (a status or message update, cancel, failure,
  // edit, re-insertion). A progress value computed for an older stage is dropped, so a late
  // progress task cannot move a finished or cancelled job back.
  std::uint64_t stage = 0;
  // What record.output_path names, resolved before the record went in (see output_place.hpp).
  // Empty for a record put in without one: its output is then compared by its text.
  OutputPlace output_place;
};

// Job records by id, in insertion order. Not synchronised: guarded by JobManager::jobs_mutex.
class JobMap {
 public:
  using const_iterator = std::list<JobEntry>::const_iterator;

  JobEntry* find(std::string_view job_id);
  const JobEntry* find(std::string_view job_id) const;
  // Inserts at the end, or replaces the entry with the same id where it stands.
  JobEntry& insert(JobEntry entry);
  bool erase(std::string_view job_id);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  std::list<JobEntry> entries_;
  std::unordered_map<std::string, std::list<JobEntry>::iterator> index_;
};

struct JobManager {
  std::shared_mutex jobs_mutex;
  JobMap jobs;

  std::shared_mutex cancel_flags_mutex;
  std::unordered_map<std::string, bool> cancel_flags;

  std::mutex queue_running_mutex;
  bool queue_running = false;

  std::atomic<bool> paused{false};

  // Set once by shutdown_jobs: no further job starts, and every run stops at its next check.
  std::atomic<bool> shutting_down{false};

  // Under jobs_mutex: the run that owns each job id at the moment (one run per job), and the
  // last stage number handed out.
  std::unordered_map<std::string, std::uint64_t> active_runs;
  std::uint64_t last_stage = 0;

  std::atomic<std::uint64_t> last_run_id{0};
};
using JobManagerPtr = std::shared_ptr<JobManager>;

// A manager with no jobs, no flags, the queue idle and not paused. Cannot fail.
JobManagerPtr new_job_manager();

// Copies of all records / of the pending ones, in the map's order. The caller holds
// jobs_mutex (shared is enough).
std::vector<JobRecord> collect_jobs(const JobMap& jobs);
std::vector<JobRecord> collect_pending_jobs(const JobMap& jobs);

// A fresh stage number. The caller holds jobs_mutex for writing.
std::uint64_t next_stage(JobManager& manager);

// A fresh run id (never 0).
std::uint64_t next_run_id(JobManager& manager);

// Ends run `run_id`'s hold on the job id: its active_runs entry goes, unless another run owns
// the id by now. Takes jobs_mutex for writing.
void release_run(JobManager& manager, const std::string& job_id, std::uint64_t run_id);

// Emits "job-progress" with the record's JSON, dropping an emit error. Callers hold
// jobs_mutex for writing (all but the one emit of a resumed job's re-insertion).
void emit_job_progress(AppHandle& app, const JobRecord& record);

// The record update rule: under the jobs write lock, look the job up (absent: nothing changes,
// nothing is emitted, false), apply `change` in place, renew its stage, emit a copy, release.
bool update_job_and_emit(AppHandle& app, JobManager& manager, std::string_view job_id,
                         const std::function<void(JobRecord&)>& change);

// The job's cancel flag; false when there is none. Takes cancel_flags_mutex shared; a caller
// may hold jobs_mutex meanwhile (the one allowed nesting order), never cancel_flags_mutex.
bool is_job_cancelled(JobManager& manager, std::string_view job_id);

// Cancelled, or the application is shutting down: the run must not go on.
bool should_stop_job(JobManager& manager, std::string_view job_id);

}  // namespace qdrc
