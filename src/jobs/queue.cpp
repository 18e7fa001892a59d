#include "jobs/queue.hpp"

#include <mutex>

#include <boost/asio/steady_timer.hpp>

namespace qdrc {

namespace {

// Clears queue_running when the run ends, however it ends.
class QueueClaim {
 public:
  explicit QueueClaim(JobManager& manager) : manager_(manager) {}
  QueueClaim(const QueueClaim&) = delete;
  QueueClaim& operator=(const QueueClaim&) = delete;
  ~QueueClaim() {
    if (!held_) return;
    std::lock_guard lock(manager_.queue_running_mutex);
    manager_.queue_running = false;
  }

  bool try_claim() {
    std::lock_guard lock(manager_.queue_running_mutex);
    if (manager_.queue_running) return false;
    manager_.queue_running = true;
    held_ = true;
    return true;
  }

 private:
  JobManager& manager_;
  bool held_ = false;
};

void mark_failed(AppHandle& app, JobManager& manager, const std::string& job_id,
                 const AppError& error) {
  std::unique_lock lock(manager.jobs_mutex);
  // A cancel that came while the job was failing wins: the user asked for it to stop.
  if (is_job_cancelled(manager, job_id)) return;
  JobEntry* entry = manager.jobs.find(job_id);
  if (entry == nullptr) return;
  entry->record.status = JobStatus::Failed;
  entry->record.error = app_error_message(error);
  entry->record.message = "Failed";
  entry->stage = next_stage(manager);
  emit_job_progress(app, entry->record);
}

Task<void> wait_while_paused(JobManager& manager) {
  if (!manager.paused.load()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (manager.paused.load() && !manager.shutting_down.load()) {
    timer.expires_after(kPauseStep);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

Task<Status> run_queue(JobContext context, ProcessQueueOptions options) {
  JobManager& manager = *context.manager;
  QueueClaim claim(manager);
  if (!claim.try_claim()) co_return AppError::job("Queue is already processing");

  std::vector<JobRecord> snapshot;
  {
    std::shared_lock lock(manager.jobs_mutex);
    snapshot = collect_pending_jobs(manager.jobs);
  }

  for (const JobRecord& record : snapshot) {
    co_await wait_while_paused(manager);
    if (manager.shutting_down.load()) break;
    if (is_job_cancelled(manager, record.job_id)) continue;
    Status result = co_await process_job(job_input_from_record(record), options, context);
    if (!result) mark_failed(*context.app, manager, record.job_id, result.error());
  }
  co_return Status{};
}

}  // namespace qdrc
