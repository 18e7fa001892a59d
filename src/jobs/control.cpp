#include "jobs/control.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "audio/presets.hpp"
#include "jobs/output_names.hpp"
#include "jobs/queue.hpp"
#include "media/paths.hpp"

namespace qdrc {

namespace {

Status fill_random(unsigned char* data, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t n = ::getrandom(data + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return AppError::io(std::error_code(errno, std::generic_category()));
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

// The common part of the three edits: the manager looks the job up, refuses one that is not
// pending, changes, renews the stage and emits under its lock; the refusals are worded here.
Status edit_pending_job(AppHandle& app, JobManager& manager, std::string_view job_id,
                        std::string_view refusal, const JobChange& change) {
  switch (manager.edit_pending_job(app, job_id, change)) {
    case PendingEdit::Edited:
      return {};
    case PendingEdit::NotFound:
      return AppError::job("Job not found: " + std::string(job_id));
    case PendingEdit::NotPending:
      break;
  }
  return AppError::job(std::string(refusal));
}

}  // namespace

std::string output_taken_text(const std::string& output, const JobRecord& other) {
  return "Output " + output + " is already the output of the job for " + other.settings.input_path;
}

Result<std::string> new_job_id() {
  std::array<unsigned char, 16> bytes;
  if (auto filled = fill_random(bytes.data(), bytes.size()); !filled) {
    return std::move(filled).error();
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 0x0F];
  }
  return id;
}

Result<PreparedJob> prepare_job(const EnqueueRequest& request) {
  auto job_id = new_job_id();
  if (!job_id) return std::move(job_id).error();
  auto input = validate_path(request.input_path);
  if (!input) return std::move(input).error();
  if (Status kind = check_input_kind(*input); !kind) return std::move(kind).error();
  std::optional<std::string> output_dir;
  if (request.output_dir) {
    auto dir = validate_path(*request.output_dir);
    if (!dir) return std::move(dir).error();
    output_dir = std::move(*dir);
  }
  auto output = derive_output_path(
      *input, output_dir ? std::optional<std::string_view>(*output_dir) : std::nullopt);
  if (!output) return std::move(output).error();

  JobRecord record;
  record.job_id = std::move(*job_id);
  record.settings = job_settings_of(request, std::move(*input), std::move(*output));
  record.status = JobStatus::Pending;
  record.progress = 0.0;
  record.message = "Queued with " + request.preset + " preset";
  record.resumable = false;
  OutputPlace place = resolve_output_place(record.settings.output_path);
  return PreparedJob{std::move(record), std::move(place)};
}

Status insert_jobs(JobManager& manager, std::vector<PreparedJob>& jobs) {
  std::optional<OutputTaken> taken = manager.insert_jobs(jobs);
  if (!taken) return Status{};
  AppError refusal = AppError::path(
      output_taken_text(jobs[taken->index].record.settings.output_path, taken->other) +
      "; remove that job or choose another output folder");
  jobs.resize(taken->index);
  return refusal;
}

Result<std::vector<JobRecord>> enqueue_jobs(JobManager& manager,
                                            const std::vector<EnqueueRequest>& requests) {
  std::vector<PreparedJob> prepared;
  prepared.reserve(requests.size());
  // The checks query the file system, which can block for as long as a share does not answer:
  // they run before the lock is taken, so listings and progress go on meanwhile.
  std::optional<AppError> failure;
  for (const EnqueueRequest& request : requests) {
    auto job = prepare_job(request);
    if (!job) {
      failure = std::move(job).error();
      break;
    }
    prepared.push_back(std::move(*job));
  }
  if (Status queued = insert_jobs(manager, prepared); !queued) return std::move(queued).error();
  if (failure) return std::move(*failure);
  std::vector<JobRecord> created;
  created.reserve(prepared.size());
  for (PreparedJob& job : prepared) created.push_back(std::move(job.record));
  return created;
}

std::vector<JobRecord> list_jobs(JobManager& manager) {
  return manager.collect_jobs();
}

Status start_queue(const asio::any_io_executor& executor, AppHandlePtr app, JobManagerPtr manager,
                   FfmpegRunnerPtr runner, ProcessQueueOptions options) {
  auto data_dir = app->app_local_data_dir();
  if (!data_dir) return std::move(data_dir).error();
  JobContext context{std::move(app), std::move(manager), std::move(runner), std::move(*data_dir)};
  // Nobody waits for the runner; a refusal ("Queue is already processing") reaches nobody.
  asio::co_spawn(executor, run_queue(std::move(context), std::move(options)), asio::detached);
  return {};
}

void pause_queue(JobManager& manager) {
  manager.set_paused(true);
}

void resume_queue(JobManager& manager) {
  manager.set_paused(false);
}

Status cancel_job(JobManager& manager, FfmpegRunner& runner, std::string_view job_id) {
  const std::string id(job_id);
  manager.set_cancel_flag(id);
  // The flag is set before the kill, so the run that owned the process sees it at its next
  // check and ends quietly instead of failing.
  auto killed = runner.kill_job_children(id);
  if (!killed) return AppError::ffmpeg(killed.error().payload());
  manager.update_job_quietly(id, [](JobRecord& record) {
    // A job whose output is done stays completed: the cancel has nothing left to stop.
    if (record.status == JobStatus::Completed) return;
    record.status = JobStatus::Cancelled;
    record.message = "Cancelled by user";
  });
  return {};
}

Status remove_job(JobManager& manager, std::string_view job_id) {
  switch (manager.remove_inactive_job(job_id)) {
    case Removal::Removed:
      return {};
    case Removal::NotFound:
      return AppError::job("Job not found: " + std::string(job_id));
    case Removal::Active:
      break;
  }
  return AppError::job("Cannot remove an active job \u2014 cancel it first");
}

Status update_job_preset(AppHandle& app, JobManager& manager, std::string_view job_id,
                         std::string_view preset) {
  if (auto parsed = parse_preset(preset); !parsed) return std::move(parsed).error();
  const std::string text(preset);
  return edit_pending_job(app, manager, job_id, "Can only change preset on pending jobs",
                          [&text](JobRecord& record) {
                            record.settings.preset = text;
                            record.message = "Queued with " + text + " preset";
                          });
}

Status update_job_audio_stream(AppHandle& app, JobManager& manager, std::string_view job_id,
                               std::uint64_t audio_stream_index) {
  return edit_pending_job(app, manager, job_id, "Can only change audio stream on pending jobs",
                          [audio_stream_index](JobRecord& record) {
                            record.settings.audio_stream_index = audio_stream_index;
                            record.message =
                                "Audio stream set to index " + std::to_string(audio_stream_index);
                          });
}

Status update_job_boost_offset(AppHandle& app, JobManager& manager, std::string_view job_id,
                               std::int32_t boost_offset) {
  const std::int32_t bounded = std::clamp<std::int32_t>(boost_offset, -50, 50);
  return edit_pending_job(app, manager, job_id, "Can only change boost offset on pending jobs",
                          [bounded](JobRecord& record) {
                            record.settings.boost_offset = bounded;
                            record.message = "Boost offset set to " + std::to_string(bounded) + "%";
                          });
}

void shutdown_jobs(JobManager& manager, FfmpegRunner& runner) {
  // The flag first: a process registered after the kill below sees it and is killed at once.
  manager.begin_shutdown();
  runner.kill_all_children();
}

bool wait_for_runs_to_end(JobManager& manager, std::chrono::milliseconds limit) {
  // Polled: the exit path is the only waiter, and a run's end is not otherwise signalled.
  constexpr std::chrono::milliseconds kPollInterval{10};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!manager.has_active_runs()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool stop_jobs_for_exit(JobManager& manager, FfmpegRunner& runner,
                        std::chrono::milliseconds limit) {
  shutdown_jobs(manager, runner);
  const bool ended = wait_for_runs_to_end(manager, limit);
  // A run may have registered a process between the sweep and its own stop check.
  runner.kill_all_children();
  return ended;
}

}  // namespace qdrc
