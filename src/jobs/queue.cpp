/*
 * Runs a copied list of pending jobs one after another inside the caller's task. A run first
 * claims the manager's single queue place, and a guard object gives it back on every way out.
 * Before a job reaches process_job, the pause, shutdown and cancel states are checked in that
 * order.
 */
#include "jobs/queue.hpp"

#include <boost/asio/steady_timer.hpp>

namespace qdrc {

namespace {

// Releases the runner's place when the run ends, however it ends.
class QueueClaim {
 public:
  explicit QueueClaim(JobManager& manager) : manager_(manager) {}
  QueueClaim(const QueueClaim&) = delete;
  QueueClaim& operator=(const QueueClaim&) = delete;
  ~QueueClaim() {
    // A runner that was refused must not release: the place belongs to the run that holds it.
    if (held_) manager_.release_queue();
  }

  bool try_claim() {
    held_ = manager_.try_claim_queue();
    return held_;
  }

 private:
  JobManager& manager_;
  bool held_ = false;
};

void mark_failed(AppHandle& app, JobManager& manager, const std::string& job_id,
                 const AppError& error) {
  // A cancel that came while the job was failing wins: the user asked for it to stop.
  manager.update_job_unless_cancelled(app, job_id, [&error](JobRecord& record) {
    record.status = JobStatus::Failed;
    record.error = app_error_message(error);
    record.message = "Failed";
  });
}

// Also returns on shutdown with the queue still paused, so the caller must check shutting_down()
// itself.
Task<void> wait_while_paused(JobManager& manager) {
  if (!manager.paused()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (manager.paused() && !manager.shutting_down()) {
    manager.note_held_at_pause();
    timer.expires_after(kPauseStep);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

Task<Status> run_queue(JobContext context, ProcessQueueOptions options) {
  JobManager& manager = *context.manager;
  QueueClaim claim(manager);
  if (!claim.try_claim()) co_return AppError::job("Queue is already processing");

  const std::vector<JobRecord> snapshot = manager.collect_pending_jobs();

  for (const JobRecord& record : snapshot) {
    co_await wait_while_paused(manager);
    if (manager.shutting_down()) break;
    // Read after the wait, because the snapshot is a copy and the job may have been cancelled
    // during the pause.
    if (manager.is_job_cancelled(record.job_id)) continue;
    Status result = co_await process_job(job_input_from_record(record), options, context);
    if (!result) mark_failed(*context.app, manager, record.job_id, result.error());
  }
  co_return Status{};
}

}  // namespace qdrc
