#include "ffmpeg/runner.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "ffmpeg/process.hpp"
#include "ffmpeg/run_parts.hpp"
#include "ffmpeg/tool_failure.hpp"

namespace qdrc {

// ---- ChildHandle ---------------------------------------------------------------------------

ChildHandle::ChildHandle(std::shared_ptr<detail::ChildProcess> process, int stdin_fd)
    : process_(std::move(process)), stdin_fd_(stdin_fd) {}

ChildHandle::ChildHandle(std::shared_ptr<detail::ChildProcess> process, int stdin_fd,
                         std::shared_ptr<detail::ChildProcess> peer)
    : ChildHandle(std::move(process), stdin_fd,
                  std::vector<std::shared_ptr<detail::ChildProcess>>{std::move(peer)}) {}

ChildHandle::ChildHandle(std::shared_ptr<detail::ChildProcess> process, int stdin_fd,
                         std::vector<std::shared_ptr<detail::ChildProcess>> peers)
    : process_(std::move(process)), peers_(std::move(peers)), stdin_fd_(stdin_fd) {}

ChildHandle::~ChildHandle() {
  close_stdin();
}

ChildHandle::ChildHandle(ChildHandle&& other) noexcept
    : process_(std::move(other.process_)),
      peers_(std::move(other.peers_)),
      stdin_fd_(std::move(other.stdin_fd_)) {}

ChildHandle& ChildHandle::operator=(ChildHandle&& other) noexcept {
  if (this != &other) {
    close_stdin();
    process_ = std::move(other.process_);
    peers_ = std::move(other.peers_);
    stdin_fd_ = std::move(other.stdin_fd_);
  }
  return *this;
}

Status ChildHandle::kill() {
  // Signal first: a tool that reads its input would otherwise see the end of it and could exit
  // normally before the signal arrives, and the kill would look like a success.
  std::shared_ptr<detail::ChildProcess> process = std::move(process_);
  std::vector<std::shared_ptr<detail::ChildProcess>> peers = std::exchange(peers_, {});
  Status killed = process ? process->kill() : Status();
  // The peers go too: they would only wait on pipes that no one serves any more.
  for (const auto& peer : peers) {
    if (peer == nullptr) continue;
    Status peer_killed = peer->kill();
    if (killed && !peer_killed) killed = std::move(peer_killed);
  }
  close_stdin();
  return killed;
}

int ChildHandle::pid() const {
  return process_ ? process_->pid : -1;
}

bool ChildHandle::same_process(const ChildHandle& other) const {
  return process_ != nullptr && process_ == other.process_;
}

void ChildHandle::close_stdin() {
  stdin_fd_.reset();
}

// ---- running -------------------------------------------------------------------------------

namespace {

using detail::answer_of;
using detail::ExitStatus;
using detail::failed_end;
using detail::finish_run;
using detail::KillOnUnwind;
using detail::kKeptStderrHead;
using detail::kKeptStderrTail;
using detail::kKeptStdoutHead;
using detail::kKeptStdoutTail;
using detail::LimitStop;
using detail::ProgressWatch;
using detail::StreamText;
using detail::watch_for_stuck_kill;

// Owns the process and the options for the run; runs on a strand of its own (see
// run_media_tool).
Task<Result<std::string>> supervise(FfmpegRunner& runner, std::string tool, SpawnedProcess spawned,
                                    RunOptions options) {
  using namespace asio::experimental::awaitable_operators;
  KillOnUnwind guard(spawned.process);
  detail::RunRegistration registration(runner, options.job_id,
                                       ChildHandle(spawned.process, spawned.stdin_write.release()));
  if (options.cancel_requested && options.cancel_requested()) (void)spawned.process->kill();

  // Both streams are read at once and to their very end, so neither pipe can fill up and
  // stall the tool, and what the tool writes just before it exits (FFmpeg's summaries) is
  // collected. Only then is the exit status taken.
  ProgressWatch watch(spawned.process->pid);
  StreamText out(options.whole_stdout_limit.value_or(kKeptStdoutHead),
                 options.whole_stdout_limit ? 0 : kKeptStdoutTail, nullptr, &watch);
  StreamText err(kKeptStderrHead, kKeptStderrTail, options.progress ? &*options.progress : nullptr,
                 &watch, true);
  LimitStop stopped = LimitStop::none;
  // A killed tool ends at once and the run ends with it. One that cannot end (stuck in a call to
  // a file system that no longer answers) holds its pipes open, so the run stops waiting for it
  // after the grace and leaves it to the reaper: the queue, the previews and the exit go on.
  detail::Supervised supervised;
  supervised.processes.push_back(spawned.process.get());
  supervised.watches.push_back(&watch);
  supervised.noticed = spawned.process.get();
  const detail::RunLimits limits{options.time_limit, options.stall_limit};
  auto course =
      co_await (finish_run(spawned, out, err) || watch_for_stuck_kill(supervised, limits, stopped));
  std::optional<ExitStatus> exit;
  if (course.index() == 0) exit = std::move(std::get<0>(course));
  if (exit && exit->ok()) guard.dismiss();  // reaped
  registration.end();
  if (!(exit && exit->ok()) && options.on_left_running) {
    options.on_left_running([process = std::weak_ptr<detail::ChildProcess>(spawned.process)] {
      auto alive = process.lock();
      return alive != nullptr && !alive->is_reaped();
    });
  }
  if (stopped == LimitStop::none && exit && exit->ok() && exit->value().exit_code == 0) {
    co_return answer_of(tool, options, out, err);
  }
  co_return tool_failure(tool, failed_end(stopped, options, exit, err));
}

}  // namespace

// ---- the runner and its table --------------------------------------------------------------

FfmpegRunner::FfmpegRunner(AppHandlePtr app, std::filesystem::path sidecar_dir)
    : app_(std::move(app)), sidecar_dir_(std::move(sidecar_dir)) {}

Result<bool> FfmpegRunner::kill_job_children(const std::string& job_id) {
  std::lock_guard lock(children_mutex_);
  auto it = running_children_.find(job_id);
  if (it == running_children_.end()) return false;
  ChildHandle handle = std::move(it->second);
  running_children_.erase(it);
  if (Status killed = handle.kill(); !killed) return std::move(killed).error();
  return true;
}

void FfmpegRunner::kill_all_children() {
  std::lock_guard lock(children_mutex_);
  for (auto& [job_id, handle] : running_children_) (void)handle.kill();
  running_children_.clear();
}

int FfmpegRunner::child_pid(const std::string& job_id) const {
  std::lock_guard lock(children_mutex_);
  auto it = running_children_.find(job_id);
  return it == running_children_.end() ? -1 : it->second.pid();
}

std::size_t FfmpegRunner::child_count() const {
  std::lock_guard lock(children_mutex_);
  return running_children_.size();
}

ChildHandle FfmpegRunner::detach_child(const std::string& job_id) {
  std::lock_guard lock(children_mutex_);
  auto it = running_children_.find(job_id);
  if (it == running_children_.end()) return {};
  ChildHandle taken = std::move(it->second);
  running_children_.erase(it);
  return taken;
}

ChildHandle FfmpegRunner::register_child(const std::string& job_id, ChildHandle handle) {
  std::lock_guard lock(children_mutex_);
  return std::exchange(running_children_[job_id], std::move(handle));
}

ChildHandle FfmpegRunner::release_child(const std::string& job_id,
                                        const detail::ChildProcess* process) {
  std::lock_guard lock(children_mutex_);
  auto it = running_children_.find(job_id);
  if (it == running_children_.end() || it->second.process_.get() != process) return {};
  ChildHandle removed = std::move(it->second);
  running_children_.erase(it);
  return removed;
}

FfmpegRunnerPtr new_ffmpeg_runner(AppHandlePtr app, std::filesystem::path sidecar_dir) {
  if (sidecar_dir.empty()) {
    if (auto dir = executable_dir()) sidecar_dir = std::move(*dir);
  }
  return std::make_shared<FfmpegRunner>(std::move(app), std::move(sidecar_dir));
}

Task<Result<std::string>> run_media_tool(FfmpegRunner& runner, std::string tool,
                                         std::vector<std::string> args, RunOptions options) {
  if (Status screened = check_ffmpeg_args(args, options.checked_paths); !screened) {
    co_return std::move(screened).error();
  }
  auto executable = resolve_executable(runner.sidecar_dir(), tool);
  if (!executable) {
    co_return AppError::ffmpeg("Failed to load sidecar " + tool + ": " + executable.error().reason);
  }
  auto spawned =
      spawn_process(*executable, args, options.inherited_fds, GivenStreams{}, options.niceness);
  if (!spawned)
    co_return AppError::ffmpeg("Failed to spawn " + tool + ": " + spawned.error().reason);

  co_return co_await detail::supervise_on_strand(
      tool, supervise(runner, tool, std::move(*spawned), std::move(options)));
}

RunOptions query_run_options(const FfmpegRunner& runner) {
  RunOptions options;
  options.stall_limit = runner.query_time_limit();
  options.time_limit = std::max(runner.query_overall_limit(), runner.query_time_limit());
  return options;
}

}  // namespace qdrc
