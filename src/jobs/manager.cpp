#include "jobs/manager.hpp"

namespace qdrc {

JobEntry* JobMap::find(std::string_view job_id) {
  auto it = index_.find(std::string(job_id));
  return it == index_.end() ? nullptr : &*it->second;
}

const JobEntry* JobMap::find(std::string_view job_id) const {
  auto it = index_.find(std::string(job_id));
  return it == index_.end() ? nullptr : &*it->second;
}

JobEntry& JobMap::insert(JobEntry entry) {
  auto it = index_.find(entry.record.job_id);
  if (it != index_.end()) {
    *it->second = std::move(entry);
    return *it->second;
  }
  std::string key = entry.record.job_id;
  entries_.push_back(std::move(entry));
  auto pos = std::prev(entries_.end());
  index_.emplace(std::move(key), pos);
  return *pos;
}

bool JobMap::erase(std::string_view job_id) {
  auto it = index_.find(std::string(job_id));
  if (it == index_.end()) return false;
  entries_.erase(it->second);
  index_.erase(it);
  return true;
}

JobManagerPtr new_job_manager() {
  return std::make_shared<JobManager>();
}

std::vector<JobRecord> collect_jobs(const JobMap& jobs) {
  std::vector<JobRecord> out;
  out.reserve(jobs.size());
  for (const auto& entry : jobs) out.push_back(clone_job_record(entry.record));
  return out;
}

std::vector<JobRecord> collect_pending_jobs(const JobMap& jobs) {
  std::vector<JobRecord> out;
  for (const auto& entry : jobs) {
    if (entry.record.status == JobStatus::Pending) out.push_back(clone_job_record(entry.record));
  }
  return out;
}

std::uint64_t next_stage(JobManager& manager) {
  return ++manager.last_stage;
}

std::uint64_t next_run_id(JobManager& manager) {
  return ++manager.last_run_id;
}

void release_run(JobManager& manager, const std::string& job_id, std::uint64_t run_id) {
  std::unique_lock lock(manager.jobs_mutex);
  auto it = manager.active_runs.find(job_id);
  if (it != manager.active_runs.end() && it->second == run_id) manager.active_runs.erase(it);
}

void emit_job_progress(AppHandle& app, const JobRecord& record) {
  // A failed emit (the window closing, say) changes nothing: the record keeps its change.
  (void)app.emit(kJobProgressEvent, serialize_job_record(clone_job_record(record)));
}

bool update_job_and_emit(AppHandle& app, JobManager& manager, std::string_view job_id,
                         const std::function<void(JobRecord&)>& change) {
  std::unique_lock lock(manager.jobs_mutex);
  JobEntry* entry = manager.jobs.find(job_id);
  if (entry == nullptr) return false;
  change(entry->record);
  entry->stage = next_stage(manager);
  emit_job_progress(app, entry->record);
  return true;
}

bool is_job_cancelled(JobManager& manager, std::string_view job_id) {
  std::shared_lock lock(manager.cancel_flags_mutex);
  auto it = manager.cancel_flags.find(std::string(job_id));
  return it != manager.cancel_flags.end() && it->second;
}

bool should_stop_job(JobManager& manager, std::string_view job_id) {
  return manager.shutting_down.load() || is_job_cancelled(manager, job_id);
}

}  // namespace qdrc
