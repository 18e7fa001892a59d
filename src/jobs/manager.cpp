#include "jobs/manager.hpp"

namespace qdrc {

JobManagerPtr new_job_manager() {
  return std::make_shared<JobManager>();
}

void emit_job_progress(AppHandle& app, const JobRecord& record) {
  // A failed emit (the window closing, say) changes nothing: the record keeps its change.
  (void)app.emit(kJobProgressEvent, serialize_job_record(clone_job_record(record)));
}

// ---- Reading the records

std::optional<JobRecord> JobManager::find_job(std::string_view job_id) const {
  std::shared_lock lock(jobs_mutex_);
  const JobEntry* entry = jobs_.find(job_id);
  if (entry == nullptr) return std::nullopt;
  return clone_job_record(entry->record);
}

std::optional<std::uint64_t> JobManager::job_stage(std::string_view job_id) const {
  std::shared_lock lock(jobs_mutex_);
  const JobEntry* entry = jobs_.find(job_id);
  if (entry == nullptr) return std::nullopt;
  return entry->stage;
}

std::size_t JobManager::job_count() const {
  std::shared_lock lock(jobs_mutex_);
  return jobs_.size();
}

std::vector<JobRecord> JobManager::collect_jobs() const {
  std::shared_lock lock(jobs_mutex_);
  return jobs_.records();
}

std::vector<JobRecord> JobManager::collect_pending_jobs() const {
  std::shared_lock lock(jobs_mutex_);
  return jobs_.pending_records();
}

bool JobManager::is_job_output(std::string_view path) const {
  std::shared_lock lock(jobs_mutex_);
  for (const JobEntry& entry : jobs_) {
    if (entry.record.settings.output_path == path) return true;
  }
  return false;
}

bool JobManager::has_active_work() const {
  std::shared_lock lock(jobs_mutex_);
  if (!active_runs_.empty()) return true;
  for (const JobEntry& entry : jobs_) {
    if (is_active_status(entry.record.status)) return true;
  }
  return false;
}

// ---- Changing a record

bool JobManager::update_job_and_emit(AppHandle& app, std::string_view job_id,
                                     const JobChange& change) {
  std::unique_lock lock(jobs_mutex_);
  JobEntry* entry = jobs_.find(job_id);
  if (entry == nullptr) return false;
  change(entry->record);
  entry->stage = next_stage();
  emit_job_progress(app, entry->record);
  return true;
}

bool JobManager::update_job_unless_cancelled(AppHandle& app, std::string_view job_id,
                                             const JobChange& change) {
  std::unique_lock lock(jobs_mutex_);
  if (is_job_cancelled(job_id)) return false;
  JobEntry* entry = jobs_.find(job_id);
  if (entry == nullptr) return false;
  change(entry->record);
  entry->stage = next_stage();
  emit_job_progress(app, entry->record);
  return true;
}

std::optional<std::uint64_t> JobManager::update_running_job(AppHandle& app, std::string_view job_id,
                                                            const JobChange& change) {
  // The cancel flag is read under the write lock, so a cancel that marked the record first is
  // never overwritten, and one that comes later overwrites this update.
  std::unique_lock lock(jobs_mutex_);
  if (should_stop_job(job_id)) return std::nullopt;
  JobEntry* entry = jobs_.find(job_id);
  // A removed job was cancelled first (only an inactive job can be removed), and the removal
  // took its cancel flag with it: the record's absence is the cancel now.
  if (entry == nullptr) return std::nullopt;
  change(entry->record);
  entry->stage = next_stage();
  emit_job_progress(app, entry->record);
  return entry->stage;
}

PendingEdit JobManager::edit_pending_job(AppHandle& app, std::string_view job_id,
                                         const JobChange& change) {
  std::unique_lock lock(jobs_mutex_);
  JobEntry* entry = jobs_.find(job_id);
  if (entry == nullptr) return PendingEdit::NotFound;
  if (entry->record.status != JobStatus::Pending) return PendingEdit::NotPending;
  change(entry->record);
  entry->stage = next_stage();
  emit_job_progress(app, entry->record);
  return PendingEdit::Edited;
}

bool JobManager::update_job_quietly(std::string_view job_id, const JobChange& change) {
  std::unique_lock lock(jobs_mutex_);
  JobEntry* entry = jobs_.find(job_id);
  if (entry == nullptr) return false;
  change(entry->record);
  entry->stage = next_stage();
  return true;
}

void JobManager::apply_progress(AppHandle& app, std::string_view job_id, std::uint64_t stage,
                                double value) {
  std::unique_lock lock(jobs_mutex_);
  JobEntry* entry = jobs_.find(job_id);
  if (entry == nullptr) return;
  // A value from an earlier stage (or the job completed, failed, was cancelled or replaced
  // since) must not move the record back; nor may an older stamp of the same stage that the
  // pool happened to run after a newer one.
  if (stage == 0 || entry->stage != stage) return;
  if (value < entry->record.progress) return;
  entry->record.progress = value;
  emit_job_progress(app, entry->record);
}

// ---- Putting records in and taking them out

std::optional<OutputTaken> JobManager::insert_jobs(const std::vector<PreparedJob>& jobs) {
  std::unique_lock lock(jobs_mutex_);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const PreparedJob& job = jobs[i];
    // Two jobs with one output would each overwrite the other's file ("clip.m3u8" and
    // "clip.mpd" both become "clip.quillbrook-drc.mkv"; a link to the folder names it again).
    if (const JobRecord* other = job_writing(jobs_, job.output_place)) {
      return OutputTaken{i, clone_job_record(*other)};
    }
    jobs_.insert(JobEntry{clone_job_record(job.record), next_stage(), job.output_place});
  }
  return std::nullopt;
}

std::optional<ReservationRefusal> JobManager::insert_reserved_job(const JobRecord& record,
                                                                  const OutputPlace& place,
                                                                  std::uint64_t run_id) {
  std::unique_lock lock(jobs_mutex_);
  const JobEntry* existing = jobs_.find(record.job_id);
  if (active_runs_.contains(record.job_id) ||
      (existing != nullptr && is_active_status(existing->record.status))) {
    return ReservationRefusal{ReservationRefusal::Cause::JobRunning, {}};
  }
  // The rule of intake: one job per output. A job queued or running for the same file (the
  // film queued again, with its folder named another way or not) would be overwritten by
  // this run, and overwrite it.
  if (const JobRecord* other = job_writing(jobs_, place, record.job_id)) {
    return ReservationRefusal{ReservationRefusal::Cause::OutputTaken, clone_job_record(*other)};
  }
  // The user asks for this run now: an earlier cancel of the job (its row still says
  // "Cancelled" and offers the resume) must not stop it before it starts.
  {
    std::unique_lock flags_lock(cancel_flags_mutex_);
    cancel_flags_.erase(record.job_id);
  }
  jobs_.insert(JobEntry{clone_job_record(record), next_stage(), place});
  active_runs_.emplace(record.job_id, run_id);
  return std::nullopt;
}

Removal JobManager::remove_inactive_job(std::string_view job_id) {
  std::unique_lock lock(jobs_mutex_);
  const JobEntry* entry = jobs_.find(job_id);
  if (entry == nullptr) return Removal::NotFound;
  if (is_active_status(entry->record.status)) return Removal::Active;
  jobs_.erase(job_id);
  std::unique_lock flags_lock(cancel_flags_mutex_);
  cancel_flags_.erase(std::string(job_id));
  return Removal::Removed;
}

// ---- Runs

std::uint64_t JobManager::next_run_id() {
  return ++last_run_id_;
}

RunStart JobManager::start_run(AppHandle& app, std::string_view job_id, std::uint64_t run_id,
                               const JobChange& start) {
  std::unique_lock lock(jobs_mutex_);
  if (should_stop_job(job_id)) return RunStart::Refused;
  auto owner = active_runs_.find(std::string(job_id));
  if (owner != active_runs_.end() && owner->second != run_id) return RunStart::Refused;
  JobEntry* entry = jobs_.find(job_id);
  // A job removed from the queue (after a cancel, whose flag went with it) never starts.
  if (entry == nullptr) return RunStart::Refused;
  if (entry->record.status != JobStatus::Pending) return RunStart::Refused;
  RunStart started = RunStart::AlreadyHeld;
  if (owner == active_runs_.end()) {
    active_runs_.emplace(std::string(job_id), run_id);
    started = RunStart::Claimed;
  }
  start(entry->record);
  entry->stage = next_stage();
  emit_job_progress(app, entry->record);
  return started;
}

void JobManager::release_run(std::string_view job_id, std::uint64_t run_id) {
  std::unique_lock lock(jobs_mutex_);
  auto it = active_runs_.find(std::string(job_id));
  if (it != active_runs_.end() && it->second == run_id) active_runs_.erase(it);
}

bool JobManager::has_active_runs() const {
  std::shared_lock lock(jobs_mutex_);
  return !active_runs_.empty();
}

// ---- Cancel flags

void JobManager::set_cancel_flag(std::string_view job_id) {
  std::unique_lock lock(cancel_flags_mutex_);
  cancel_flags_[std::string(job_id)] = true;
}

bool JobManager::is_job_cancelled(std::string_view job_id) const {
  std::shared_lock lock(cancel_flags_mutex_);
  auto it = cancel_flags_.find(std::string(job_id));
  return it != cancel_flags_.end() && it->second;
}

bool JobManager::should_stop_job(std::string_view job_id) const {
  return shutting_down_.load() || is_job_cancelled(job_id);
}

// ---- The queue runner's flag, pause and shutdown

bool JobManager::try_claim_queue() {
  std::lock_guard lock(queue_running_mutex_);
  if (queue_running_) return false;
  queue_running_ = true;
  return true;
}

void JobManager::release_queue() {
  std::lock_guard lock(queue_running_mutex_);
  queue_running_ = false;
}

bool JobManager::queue_running() const {
  std::lock_guard lock(queue_running_mutex_);
  return queue_running_;
}

void JobManager::set_paused(bool paused) {
  paused_.store(paused);
}

bool JobManager::paused() const {
  return paused_.load();
}

void JobManager::note_held_at_pause() {
  times_held_at_pause_.fetch_add(1);
}

std::uint64_t JobManager::times_held_at_pause() const {
  return times_held_at_pause_.load();
}

void JobManager::begin_shutdown() {
  shutting_down_.store(true);
}

bool JobManager::shutting_down() const {
  return shutting_down_.load();
}

// ---- Private

std::uint64_t JobManager::next_stage() {
  return ++last_stage_;
}

}  // namespace qdrc
