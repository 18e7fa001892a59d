/*
 * Answers questions about jobs from the state's job manager and wraps them in a CoreLink, whose
 * callbacks keep their own copy of the state pointer.
 */
#include "shell/process/job_activity.hpp"

#include "jobs/manager.hpp"

namespace qdrc::shell {

bool job_being_worked_on(const AppState& state) {
  if (!state.job_manager) return false;
  const JobManager& manager = *state.job_manager;
  if (manager.queue_running() && !manager.paused()) return true;
  // Still true for a paused queue whose current job has not finished.
  return manager.has_active_work();
}

bool is_job_output_path(const AppState& state, std::string_view path) {
  if (!state.job_manager || path.empty()) return false;
  return state.job_manager->is_job_output(path);
}

CoreLink core_link_over(AppStatePtr state) {
  CoreLink link;
  // Without a state the link goes back as default-constructed.
  if (!state) return link;
  link.runner = state->runner;
  link.job_being_worked_on = [state] { return job_being_worked_on(*state); };
  link.is_job_output_path = [state](std::string_view path) {
    return is_job_output_path(*state, path);
  };
  return link;
}

}  // namespace qdrc::shell
