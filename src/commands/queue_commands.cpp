// The commands that act on the queue as a whole, on one job, or edit a pending job. Each wraps
// the job layer's operation of the same name; the locks and events are that operation's.
#include "commands/commands.hpp"
#include "jobs/control.hpp"
#include "jobs/resume.hpp"
#include "media/file_calls.hpp"

namespace qdrc::commands {

namespace {

// For operations that have nothing to return: success becomes the null answer, and a failure
// passes through unchanged.
Result<std::string> null_or_error(const Status& status) {
  if (!status) return status.error();
  return null_answer();
}

}  // namespace

// Parameters are taken by value, here and below, so that they live in the coroutine's frame and
// outlast any suspension. The qdrc:: qualifier picks the job layer's operation over this
// namespace's function of the same name.
Task<Result<std::string>> list_jobs(AppStatePtr state) {
  std::vector<JobRecord> jobs = qdrc::list_jobs(*state->job_manager);
  co_return serialize_job_records(jobs);
}

// Requests are checked one after another, and the first failure ends the checking, yet the jobs
// prepared before it are still inserted. With three requests of which the second fails, the first
// is queued, the third is never checked and the caller gets the second's error instead of the
// created records.
Task<Result<std::string>> enqueue_jobs(AppStatePtr state, std::vector<EnqueueRequest> requests) {
  // Each request is checked on the file-call lane of its input's mount, so a share that does
  // not answer holds neither a worker nor the jobs lock.
  std::vector<PreparedJob> prepared;
  prepared.reserve(requests.size());
  std::optional<AppError> failure;
  for (const EnqueueRequest& request : requests) {
    // Named, not a temporary of the co_await expression (which GCC 12 destroys twice).
    std::function<Result<PreparedJob>()> check = [request] { return prepare_job(request); };
    auto job = co_await run_file_call(request.input_path, std::move(check));
    if (!job) {
      failure = std::move(job).error();
      break;
    }
    prepared.push_back(std::move(*job));
  }
  // Runs before the check failure is looked at, so an insert error takes precedence over it.
  if (Status queued = insert_jobs(*state->job_manager, prepared); !queued) {
    co_return std::move(queued).error();
  }
  if (failure) co_return std::move(*failure);
  std::vector<JobRecord> created;
  created.reserve(prepared.size());
  // The records are moved out, which is fine only because prepared is not used after this loop.
  for (PreparedJob& job : prepared) created.push_back(std::move(job.record));
  co_return serialize_job_records(created);
}

Task<Result<std::string>> start_queue(AppHandlePtr app, AppStatePtr state,
                                      ProcessQueueOptions options) {
  // The queue is started with the executor this command itself runs on.
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  co_return null_or_error(qdrc::start_queue(executor, std::move(app), state->job_manager,
                                            state->runner, std::move(options)));
}

// Reports no failure: the answer is null whatever state the queue was in. The same holds for
// resume_queue.
Task<Result<std::string>> pause_queue(AppStatePtr state) {
  qdrc::pause_queue(*state->job_manager);
  co_return null_answer();
}

Task<Result<std::string>> resume_queue(AppStatePtr state) {
  qdrc::resume_queue(*state->job_manager);
  co_return null_answer();
}

Task<Result<std::string>> cancel_job(AppStatePtr state, std::string job_id) {
  co_return null_or_error(qdrc::cancel_job(*state->job_manager, *state->runner, job_id));
}

Task<Result<std::string>> remove_job(AppStatePtr state, std::string job_id) {
  co_return null_or_error(qdrc::remove_job(*state->job_manager, job_id));
}

Task<Result<std::string>> resume_job(AppHandlePtr app, AppStatePtr state, std::string job_id,
                                     ProcessQueueOptions options) {
  // Awaited, unlike the other job operations here, so the answer waits until the job layer's
  // coroutine has finished. What is moved in is not needed again in this frame.
  Status done = co_await qdrc::resume_job(std::move(app), state->job_manager, state->runner,
                                          std::move(job_id), std::move(options));
  co_return null_or_error(done);
}

Task<Result<std::string>> update_job_preset(AppHandlePtr app, AppStatePtr state, std::string job_id,
                                            std::string preset) {
  // The objects are passed by reference without a suspension in between, and this frame's pointers
  // are held until the call returns.
  co_return null_or_error(qdrc::update_job_preset(*app, *state->job_manager, job_id, preset));
}

Task<Result<std::string>> update_job_audio_stream(AppHandlePtr app, AppStatePtr state,
                                                  std::string job_id,
                                                  std::uint64_t audio_stream_index) {
  co_return null_or_error(
      qdrc::update_job_audio_stream(*app, *state->job_manager, job_id, audio_stream_index));
}

// The offset is signed and goes on as it came; no range is checked at this level, nor for the
// audio stream index above.
Task<Result<std::string>> update_job_boost_offset(AppHandlePtr app, AppStatePtr state,
                                                  std::string job_id, std::int32_t boost_offset) {
  co_return null_or_error(
      qdrc::update_job_boost_offset(*app, *state->job_manager, job_id, boost_offset));
}

Task<Result<std::string>> list_resumable_jobs(AppHandlePtr app, AppStatePtr /*state*/) {
  auto summaries = qdrc::list_resumable_jobs(*app);
  if (!summaries) co_return summaries.error();
  std::string answer = "[";
  for (const auto& summary : *summaries) {
    // The opening bracket alone has size 1, so a larger size means an element is already there and
    // needs a comma. No summaries give "[]", one gives no comma, two give one comma between them.
    if (answer.size() > 1) answer += ',';
    answer += serialize_job_summary(summary);
  }
  answer += ']';
  co_return answer;
}

}  // namespace qdrc::commands
