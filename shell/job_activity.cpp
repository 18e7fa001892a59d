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

}  // namespace qdrc::shell
