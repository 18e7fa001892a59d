#include "ffmpeg/runner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "ffmpeg/process.hpp"
#include "ffmpeg/process_output.hpp"
#include "ffmpeg/tool_failure.hpp"

namespace qdrc {

// ---- ChildHandle ---------------------------------------------------------------------------

ChildHandle::ChildHandle(std::shared_ptr<detail::ChildProcess> process, int stdin_fd)
    : process_(std::move(process)), stdin_fd_(stdin_fd) {}

ChildHandle::~ChildHandle() {
  close_stdin();
}

ChildHandle::ChildHandle(ChildHandle&& other) noexcept
    : process_(std::move(other.process_)), stdin_fd_(std::move(other.stdin_fd_)) {}

ChildHandle& ChildHandle::operator=(ChildHandle&& other) noexcept {
  if (this != &other) {
    close_stdin();
    process_ = std::move(other.process_);
    stdin_fd_ = std::move(other.stdin_fd_);
  }
  return *this;
}

Status ChildHandle::kill() {
  // Signal first: a tool that reads its input would otherwise see the end of it and could exit
  // normally before the signal arrives, and the kill would look like a success.
  std::shared_ptr<detail::ChildProcess> process = std::move(process_);
  Status killed = process ? process->kill() : Status();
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

// ---- registration --------------------------------------------------------------------------

namespace detail {

// Holds a run's handle for the length of the run: in running_children under the job id, or
// privately without one. The entry is removed at the end only if it is still this run's own
// handle: a later run under the same id may have replaced it, and that run's entry must stay
// so it can still be cancelled.
class RunRegistration {
 public:
  RunRegistration(FfmpegRunner& runner, std::optional<std::string> job_id, ChildHandle handle)
      : runner_(runner), job_id_(std::move(job_id)), process_(handle.process_) {
    if (!job_id_) {
      kept_ = std::move(handle);
      return;
    }
    ChildHandle replaced;
    {
      std::lock_guard lock(runner_.children_mutex);
      ChildHandle& slot = runner_.running_children[*job_id_];
      replaced = std::exchange(slot, std::move(handle));
    }
    // `replaced` is dropped here, outside the lock: its pipe closes, its process runs on.
  }
  ~RunRegistration() { end(); }
  RunRegistration(const RunRegistration&) = delete;
  RunRegistration& operator=(const RunRegistration&) = delete;

  void end() {
    ChildHandle removed = std::move(kept_);
    if (!job_id_) return;
    std::lock_guard lock(runner_.children_mutex);
    auto it = runner_.running_children.find(*job_id_);
    if (it != runner_.running_children.end() && it->second.process_ == process_) {
      removed = std::move(it->second);
      runner_.running_children.erase(it);
    }
    job_id_.reset();
  }

 private:
  FfmpegRunner& runner_;
  std::optional<std::string> job_id_;
  std::shared_ptr<ChildProcess> process_;
  ChildHandle kept_;
};

}  // namespace detail

// ---- running -------------------------------------------------------------------------------

namespace {

// What a run keeps of each stream: ffprobe's answer comes on standard output and must stay whole,
// so its beginning is kept generously; the tools' reports (summaries, failures) come last on
// standard error, which FFmpeg fills with a status line per frame.
constexpr std::size_t kKeptStdoutHead = 1024 * 1024;
constexpr std::size_t kKeptStdoutTail = 64 * 1024;
constexpr std::size_t kKeptStderrHead = 64 * 1024;
constexpr std::size_t kKeptStderrTail = 64 * 1024;

// The processor time (user and system, in clock ticks) that the process has used so far, all its
// threads together; nothing once it cannot be read (the process is gone).
std::optional<unsigned long long> processor_ticks(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name, in parentheses, may hold spaces and parentheses itself.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  // After the name: state, then ten fields before utime and stime.
  std::string skipped;
  for (int i = 0; i < 11 && fields >> skipped; ++i) {
  }
  unsigned long long user = 0;
  unsigned long long system = 0;
  if (!(fields >> user >> system)) return std::nullopt;
  return user + system;
}

// When the tool last showed that it is working (see RunOptions::stall_limit). Used on the run's
// strand only.
class ProgressWatch {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressWatch(int pid) : pid_(pid), last_sign_(Clock::now()) {}

  void output() { last_sign_ = Clock::now(); }
  // A piece of standard error: FFmpeg repeats its status line twice a second even while it is
  // stuck, so a status line counts only when its time stamp has moved on.
  void log_piece(std::string_view piece) {
    if (piece.find("time=") == std::string_view::npos) {
      last_sign_ = Clock::now();
      return;
    }
    const std::optional<double> stamp = parse_progress_time(piece);
    if (stamp && (!latest_stamp_ || *stamp > *latest_stamp_)) {
      latest_stamp_ = stamp;
      last_sign_ = Clock::now();
    }
  }
  // Looks at the processor time the tool has used: one that computes is working, however slowly
  // a busy machine lets it get on.
  void look_at_processor() {
    const auto ticks = processor_ticks(pid_);
    if (ticks && ticks != ticks_) {
      if (ticks_) last_sign_ = Clock::now();
      ticks_ = ticks;
    }
  }
  Clock::duration quiet_for(Clock::time_point now) const { return now - last_sign_; }

 private:
  const int pid_;
  Clock::time_point last_sign_;
  std::optional<double> latest_stamp_;
  std::optional<unsigned long long> ticks_;
};

// The kept text of one output stream, with progress taken from each piece.
class StreamText {
 public:
  StreamText(std::size_t head_limit, std::size_t tail_limit,
             const ProgressRequest* progress = nullptr, ProgressWatch* watch = nullptr,
             bool is_log = false)
      : progress_(progress),
        throttle_(progress ? progress->min_interval : kProgressMinInterval),
        kept_(head_limit, tail_limit),
        watch_(watch),
        is_log_(is_log) {}

  void feed(std::string_view bytes) {
    splitter_.feed(bytes);
    while (auto piece = splitter_.next_piece()) take(*piece);
  }
  void finish() {
    if (auto piece = splitter_.finish()) take(*piece);
    if (auto last = throttle_.flush()) report(*last);
  }
  std::string text() { return kept_.take(); }
  bool cut() const { return kept_.dropped_any(); }

 private:
  void take(std::string_view piece) {
    decoded_.clear();
    append_utf8_lossy(decoded_, piece);
    kept_.append(decoded_);
    if (watch_ != nullptr) {
      if (is_log_)
        watch_->log_piece(decoded_);
      else
        watch_->output();
    }
    if (progress_ == nullptr || !progress_->callback) return;
    auto time = parse_progress_time(decoded_);
    if (!time) return;
    const double percent = progress_percent(progress_->duration_secs, *time);
    if (auto now = throttle_.offer(percent, ProgressThrottle::Clock::now())) report(*now);
  }

  void report(double percent) {
    try {
      progress_->callback(percent);
    } catch (...) {
      // A failing observer must not end the run (and cannot be reported from here).
    }
  }

  const ProgressRequest* progress_;
  ProgressThrottle throttle_;
  PieceSplitter splitter_;
  KeptText kept_;
  ProgressWatch* watch_;
  bool is_log_;
  std::string decoded_;
};

// Reads one stream to its end. A read error other than the end is the end as well: the pipe is
// closed, so the tool sees a broken pipe instead of blocking on a full one.
Task<void> read_stream(UniqueFd& fd, StreamText& sink) {
  asio::posix::stream_descriptor stream(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  stream.assign(fd.get(), ec);
  if (ec) {
    fd.reset();
    co_return;
  }
  fd.release();
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto [read_ec, n] =
        co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (n > 0) sink.feed(std::string_view(buffer.data(), n));
    if (read_ec) break;
  }
  sink.finish();
}

// If the run is left early (an exception, a cancelled await), the tool is not left running, and
// the run does not wait for it to end: the reaper collects it.
class KillOnUnwind {
 public:
  explicit KillOnUnwind(std::shared_ptr<detail::ChildProcess> process)
      : process_(std::move(process)) {}
  ~KillOnUnwind() {
    if (!process_) return;
    (void)process_->kill();
    hand_to_reaper(std::move(process_));
  }
  KillOnUnwind(const KillOnUnwind&) = delete;
  KillOnUnwind& operator=(const KillOnUnwind&) = delete;
  void dismiss() { process_.reset(); }

 private:
  std::shared_ptr<detail::ChildProcess> process_;
};

using ExitStatus = Expected<ProcessEnd, ProcessError>;

// The run's normal course: both streams read to their very end (so neither pipe can fill up and
// stall the tool, and what the tool writes just before it exits, FFmpeg's summaries, is
// collected), then the exit status.
Task<ExitStatus> finish_run(SpawnedProcess& spawned, StreamText& out, StreamText& err) {
  using namespace asio::experimental::awaitable_operators;
  try {
    co_await (read_stream(spawned.stdout_read, out) && read_stream(spawned.stderr_read, err));
    // Reads ended by a cancel: the process was given up on; do not start waiting for it.
    auto cancel = co_await asio::this_coro::cancellation_state;
    if (cancel.cancelled() != asio::cancellation_type::none) {
      co_return ProcessError{"the run was abandoned"};
    }
    co_return co_await wait_for_exit(spawned);
  } catch (const std::exception&) {
    // Cancelled (the process was given up on) or out of memory: the caller decides.
    co_return ProcessError{"the run was abandoned"};
  }
}

// Which limit ended a run.
enum class LimitStop { none, time_limit, stall_limit };

struct RunLimits {
  std::optional<std::chrono::milliseconds> time_limit;
  std::optional<std::chrono::milliseconds> stall_limit;
};

// Kills the process when one of its limits is reached and says which; waits forever without
// limits. Cancelled (the run ended first), it returns without a kill.
Task<void> enforce_limits(detail::ChildProcess& process, ProgressWatch& watch, RunLimits limits,
                          LimitStop& stopped) {
  using Clock = std::chrono::steady_clock;
  auto executor = co_await asio::this_coro::executor;
  const auto start = Clock::now();
  // The stall limit is looked at a few times within its length, and at least once a second.
  const auto look = limits.stall_limit ? std::clamp<Clock::duration>(*limits.stall_limit / 4,
                                                                     std::chrono::milliseconds(50),
                                                                     std::chrono::seconds(1))
                                       : Clock::duration::max();
  asio::steady_timer timer(executor);
  for (;;) {
    const auto now = Clock::now();
    if (limits.time_limit && now - start >= *limits.time_limit) {
      stopped = LimitStop::time_limit;
      break;
    }
    if (limits.stall_limit) {
      watch.look_at_processor();
      if (watch.quiet_for(now) >= *limits.stall_limit) {
        stopped = LimitStop::stall_limit;
        break;
      }
    }
    auto wake = look == Clock::duration::max() ? Clock::time_point::max() : now + look;
    if (limits.time_limit) wake = std::min(wake, start + *limits.time_limit);
    timer.expires_at(wake);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
  (void)process.kill();
}

// Completes only when the process has been killed (by a cancel, the program's exit, or one of
// its limits, which this watch enforces) and has then had kKillGrace to end without ending. Sets
// `stopped` when a limit did the kill. Cancelled (the run ended first), it returns early, and
// its result then counts for nothing.
Task<bool> watch_for_stuck_kill(detail::ChildProcess& process, ProgressWatch& watch,
                                RunLimits limits, LimitStop& stopped) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  try {
    asio::posix::stream_descriptor notice(executor);
    UniqueFd fd(process.kill_notice.valid() ? ::fcntl(process.kill_notice.get(), F_DUPFD_CLOEXEC, 3)
                                            : -1);
    boost::system::error_code ec;
    if (fd) notice.assign(fd.get(), ec);
    if (ec) fd.reset();
    const bool can_notice = fd.release() >= 0;  // the stream closes it from now on
    auto wait_notice = [&]() -> Task<boost::system::error_code> {
      if (!can_notice) {
        // Without a notice only the time limit can end the watch.
        asio::steady_timer forever(executor, asio::steady_timer::time_point::max());
        auto [never] = co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return never ? never : asio::error::operation_aborted;
      }
      auto [wait_ec] = co_await notice.async_wait(asio::posix::descriptor_base::wait_read,
                                                  asio::as_tuple(asio::use_awaitable));
      co_return wait_ec;
    };
    if (limits.time_limit || limits.stall_limit) {
      auto first = co_await (wait_notice() || enforce_limits(process, watch, limits, stopped));
      if (first.index() == 1) {
        if (stopped == LimitStop::none) co_return false;  // cancelled
      } else if (std::get<0>(first)) {
        co_return false;
      }
    } else if (co_await wait_notice()) {
      co_return false;
    }
    asio::steady_timer grace(executor, kKillGrace);
    auto [grace_ec] = co_await grace.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !grace_ec;
  } catch (const std::exception&) {
    co_return false;
  }
}

// How a run that has no answer ended: a limit's kill first (whatever the tool did then), then a
// tool that was killed but did not end (`exit` empty), one whose status was lost, its exit.
ToolExit failed_end(LimitStop stopped, const RunOptions& options,
                    const std::optional<ExitStatus>& exit, StreamText& err) {
  ToolExit end;
  if (exit && exit->ok()) {
    end.exit_code = exit->value().exit_code;
    end.signal = exit->value().signal;
  }
  if (stopped == LimitStop::time_limit) {
    end.end = ToolEnd::timed_out;
    end.limit = options.time_limit;
  } else if (stopped == LimitStop::stall_limit) {
    end.end = ToolEnd::stalled;
    end.limit = options.stall_limit;
  } else if (!exit) {
    end.end = ToolEnd::not_ended;
  } else if (!exit->ok()) {
    end.end = ToolEnd::lost;
  } else {
    end.end = end.exit_code ? ToolEnd::exited : ToolEnd::signalled;
    end.tool_text = ffmpeg_error_text(err.text());
  }
  return end;
}

// The answer of a run whose tool exited with 0: standard output, a line feed and standard error,
// or standard error alone when standard output is empty.
Result<std::string> answer_of(const std::string& tool, const RunOptions& options, StreamText& out,
                              StreamText& err) {
  if (options.whole_stdout_limit && out.cut()) {
    return AppError::ffmpeg(tool + " answer too large (more than " +
                            std::to_string(*options.whole_stdout_limit) + " bytes)");
  }
  std::string text = out.text();
  if (text.empty()) return err.text();
  text += '\n';
  text += err.text();
  return text;
}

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
  auto course = co_await (finish_run(spawned, out, err) ||
                          watch_for_stuck_kill(*spawned.process, watch,
                                               {options.time_limit, options.stall_limit}, stopped));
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

FfmpegRunnerPtr new_ffmpeg_runner(AppHandlePtr app, std::filesystem::path sidecar_dir) {
  auto runner = std::make_shared<FfmpegRunner>();
  runner->app = std::move(app);
  if (sidecar_dir.empty()) {
    if (auto dir = executable_dir()) sidecar_dir = std::move(*dir);
  }
  runner->sidecar_dir = std::move(sidecar_dir);
  return runner;
}

Task<Result<std::string>> run_media_tool(FfmpegRunner& runner, std::string tool,
                                         std::vector<std::string> args, RunOptions options) {
  if (Status screened = check_ffmpeg_args(args, options.checked_paths); !screened) {
    co_return std::move(screened).error();
  }
  auto executable = resolve_executable(runner.sidecar_dir, tool);
  if (!executable) {
    co_return AppError::ffmpeg("Failed to load sidecar " + tool + ": " + executable.error().reason);
  }
  auto spawned = spawn_process(*executable, args, options.inherited_fds);
  if (!spawned)
    co_return AppError::ffmpeg("Failed to spawn " + tool + ": " + spawned.error().reason);

  std::optional<Result<std::string>> result;
  try {
    // On a strand: the run waits on several things at once (both streams, the exit, the kill
    // watch), and the operators that combine those waits cancel the losers from the winner's
    // thread, which must not run beside the loser's own steps.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    result = co_await asio::co_spawn(
        strand,
        detail::into_optional(supervise(runner, tool, std::move(*spawned), std::move(options))),
        asio::use_awaitable);
  } catch (const std::exception&) {
    // Out of memory, a throwing cancel check, or a cancelled await: the tool has been killed
    // on the way out and left to the reaper.
  }
  if (!result) {
    ToolExit lost;
    lost.end = ToolEnd::lost;
    co_return tool_failure(tool, std::move(lost));
  }
  co_return std::move(*result);
}

Result<bool> kill_running_child(FfmpegRunner& runner, const std::string& job_id) {
  std::lock_guard lock(runner.children_mutex);
  auto it = runner.running_children.find(job_id);
  if (it == runner.running_children.end()) return false;
  ChildHandle handle = std::move(it->second);
  runner.running_children.erase(it);
  if (Status killed = handle.kill(); !killed) return std::move(killed).error();
  return true;
}

RunOptions query_run_options(const FfmpegRunner& runner) {
  RunOptions options;
  options.stall_limit = runner.query_time_limit;
  options.time_limit = std::max(runner.query_overall_limit, runner.query_time_limit);
  return options;
}

void kill_all_children(FfmpegRunner& runner) {
  std::lock_guard lock(runner.children_mutex);
  for (auto& [job_id, handle] : runner.running_children) (void)handle.kill();
  runner.running_children.clear();
}

}  // namespace qdrc
