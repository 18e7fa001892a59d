#include "shell/job_activity.hpp"

#include <mutex>
#include <shared_mutex>

#include "jobs/manager.hpp"

namespace qdrc::shell {

bool job_being_worked_on(const AppState& state) {
  if (!state.job_manager) return false;
  JobManager& manager = *state.job_manager;
  {
    std::lock_guard lock(manager.queue_running_mutex);
    if (manager.queue_running && !manager.paused.load()) return true;
  }
  std::shared_lock lock(manager.jobs_mutex);
  if (!manager.active_runs.empty()) return true;
  for (const JobEntry& entry : manager.jobs) {
    if (is_active_status(entry.record.status)) return true;
  }
  return false;
}

bool is_job_output_path(const AppState& state, std::string_view path) {
  if (!state.job_manager || path.empty()) return false;
  JobManager& manager = *state.job_manager;
  std::shared_lock lock(manager.jobs_mutex);
  for (const JobRecord& job : collect_jobs(manager.jobs)) {
    if (job.output_path == path) return true;
  }
  return false;
}

CoreLink core_link_over(AppStatePtr state) {
  CoreLink link;
  if (!state) return link;
  link.runner = state->runner;
  link.job_being_worked_on = [state] { return job_being_worked_on(*state); };
  link.is_job_output_path = [state](std::string_view path) {
    return is_job_output_path(*state, path);
  };
  return link;
}

}  // namespace qdrc::shell
