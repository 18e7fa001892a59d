/*
 * Without a manager nothing runs; a paused queue still counts as busy while the manager reports
 * active work.
 */
#include "shell/job_activity.hpp"

#include "jobs/manager.hpp"

namespace qdrc::shell {

bool job_being_worked_on(const AppState& state) {
  if (!state.job_manager) return false;
  const JobManager& manager = *state.job_manager;
  if (manager.queue_running() && !manager.paused()) return true;
  return manager.has_active_work();
}

}  // namespace qdrc::shell
