// A run of two tools joined by a pipe (run_piped_media_tools in runner.hpp): the source's standard
// output is the sink's standard input, and both run under the guarantees of a single run.
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <exception>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "ffmpeg/process.hpp"
#include "ffmpeg/run_parts.hpp"
#include "ffmpeg/runner.hpp"
#include "ffmpeg/tool_failure.hpp"

namespace qdrc {

namespace {

using detail::ChildProcess;
using detail::ExitStatus;
using detail::KillOnUnwind;
using detail::LimitStop;
using detail::ProgressWatch;
using detail::StreamText;

// How long a source may go on after its sink has ended. It has no one left to write to, so it
// ends at once unless it is stuck on an input that does not answer; then it is given up on.
constexpr std::chrono::seconds kSourceAfterSinkGrace{2};

struct PipedProcesses {
  SpawnedProcess source;
  SpawnedProcess sink;
};

// What the two courses of a piped run learnt.
struct PairEnds {
  std::optional<ExitStatus> source;
  std::optional<ExitStatus> sink;
  bool sink_done = false;
};

bool ended_well(const std::optional<ExitStatus>& exit) {
  return exit && exit->ok() && exit->value().exit_code == 0;
}

bool reaped(const std::optional<ExitStatus>& exit) {
  return exit && exit->ok();
}

// True when this program killed the process (its kill notice has been written).
bool killed_here(const ChildProcess& process) {
  if (!process.kill_notice.valid()) return false;
  pollfd look{process.kill_notice.get(), POLLIN, 0};
  return ::poll(&look, 1, 0) == 1 && (look.revents & POLLIN) != 0;
}

Task<void> finish_sink(SpawnedProcess& sink, StreamText& out, StreamText& err, PairEnds& ends,
                       asio::steady_timer& sink_ended) {
  ends.sink = co_await detail::finish_run(sink, out, err);
  ends.sink_done = true;
  sink_ended.cancel();
}

// Completes kSourceAfterSinkGrace after the sink's end; cancelled before, it returns at once.
Task<void> outlive_sink(PairEnds& ends, asio::steady_timer& sink_ended) {
  if (!ends.sink_done) {
    // Woken by the sink's end, or cancelled: the flag tells which.
    (void)co_await sink_ended.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!ends.sink_done) co_return;
  }
  asio::steady_timer grace(co_await asio::this_coro::executor, kSourceAfterSinkGrace);
  (void)co_await grace.async_wait(asio::as_tuple(asio::use_awaitable));
}

Task<void> finish_source(SpawnedProcess& source, SpawnedProcess& sink, StreamText& out,
                         StreamText& err, PairEnds& ends, asio::steady_timer& sink_ended) {
  using namespace asio::experimental::awaitable_operators;
  auto first = co_await (detail::finish_run(source, out, err) || outlive_sink(ends, sink_ended));
  // Given up on after the sink's end: the run's guard kills it and the reaper collects it.
  if (first.index() != 0) co_return;
  ends.source = std::move(std::get<0>(first));
  if (ends.sink_done) co_return;
  // A sink whose input was cut would finish a file without the rest of the sound.
  if (!ended_well(ends.source)) (void)sink.process->kill();
}

// The source's failure when it is the run's cause: it ended by itself (no kill of this
// program's) and not because the sink stopped reading (SIGPIPE, or the broken pipe that FFmpeg,
// which ignores that signal, reports).
// Whichever of the two was seen to end first: a sink that read to the end of its input ended
// after the source, however late the source's end was seen.
std::optional<AppError> source_failure(const PipedSource& source, const PairEnds& ends,
                                       const ChildProcess& process, StreamText& err) {
  if (!reaped(ends.source) || ended_well(ends.source)) return std::nullopt;
  if (killed_here(process) || ends.source->value().signal == SIGPIPE) return std::nullopt;
  std::string text = err.text();
  if (text.find("Broken pipe") != std::string::npos) return std::nullopt;
  ToolExit exit;
  exit.exit_code = ends.source->value().exit_code;
  exit.signal = ends.source->value().signal;
  exit.end = exit.exit_code ? ToolEnd::exited : ToolEnd::signalled;
  exit.tool_text = ffmpeg_error_text(text);
  std::string message = source.failure_lead.empty() ? std::string() : source.failure_lead + ": ";
  message += tool_failure_text(source.tool, exit);
  return AppError::ffmpeg(std::move(message), std::move(exit));
}

// The answer of a piped run once both courses (or the watch) have ended.
Result<std::string> piped_answer(const PipedSource& source, const std::string& tool,
                                 const RunOptions& options, bool finished, LimitStop stopped,
                                 const PairEnds& ends, const ChildProcess& source_process,
                                 StreamText& source_err, StreamText& out, StreamText& err) {
  if (stopped != LimitStop::none) {
    return tool_failure(tool, detail::failed_end(stopped, options, ends.sink, err));
  }
  if (auto failed = source_failure(source, ends, source_process, source_err)) return *failed;
  if (!finished) return tool_failure(tool, detail::failed_end(stopped, options, std::nullopt, err));
  if (ended_well(ends.sink)) return detail::answer_of(tool, options, out, err);
  return tool_failure(tool, detail::failed_end(stopped, options, ends.sink, err));
}

// Owns both processes and the options for the run; runs on a strand of its own.
Task<Result<std::string>> supervise_pair(FfmpegRunner& runner, PipedSource source, std::string tool,
                                         PipedProcesses run, RunOptions options) {
  using namespace asio::experimental::awaitable_operators;
  KillOnUnwind source_guard(run.source.process);
  KillOnUnwind sink_guard(run.sink.process);
  detail::RunRegistration registration(
      runner, options.job_id,
      ChildHandle(run.sink.process, run.sink.stdin_write.release(), run.source.process));
  if (options.cancel_requested && options.cancel_requested()) {
    (void)run.sink.process->kill();
    (void)run.source.process->kill();
  }
  ProgressWatch source_watch(run.source.process->pid);
  ProgressWatch sink_watch(run.sink.process->pid);
  StreamText source_out(0, 0);
  StreamText source_err(detail::kKeptStderrHead, detail::kKeptStderrTail, nullptr, &source_watch,
                        true);
  StreamText out(options.whole_stdout_limit.value_or(detail::kKeptStdoutHead),
                 options.whole_stdout_limit ? 0 : detail::kKeptStdoutTail, nullptr, &sink_watch);
  StreamText err(detail::kKeptStderrHead, detail::kKeptStderrTail,
                 options.progress ? &*options.progress : nullptr, &sink_watch, true);
  LimitStop stopped = LimitStop::none;
  PairEnds ends;
  asio::steady_timer sink_ended(co_await asio::this_coro::executor,
                                asio::steady_timer::time_point::max());
  // Every kill of the run reaches the sink (a cancel and the limits kill both, a failed source
  // kills it), so the sink's notice is the one the watch waits on.
  detail::Supervised supervised;
  supervised.processes = {run.sink.process.get(), run.source.process.get()};
  supervised.watches = {&sink_watch, &source_watch};
  supervised.noticed = run.sink.process.get();
  const detail::RunLimits limits{options.time_limit, options.stall_limit};
  auto course =
      co_await ((finish_sink(run.sink, out, err, ends, sink_ended) &&
                 finish_source(run.source, run.sink, source_out, source_err, ends, sink_ended)) ||
                detail::watch_for_stuck_kill(supervised, limits, stopped));
  if (reaped(ends.sink)) sink_guard.dismiss();
  if (reaped(ends.source)) source_guard.dismiss();
  registration.end();
  if (!(reaped(ends.sink) && reaped(ends.source)) && options.on_left_running) {
    options.on_left_running([source = std::weak_ptr<ChildProcess>(run.source.process),
                             sink = std::weak_ptr<ChildProcess>(run.sink.process)] {
      for (const auto& weak : {source, sink}) {
        auto alive = weak.lock();
        if (alive != nullptr && !alive->is_reaped()) return true;
      }
      return false;
    });
  }
  co_return piped_answer(source, tool, options, course.index() == 0, stopped, ends,
                         *run.source.process, source_err, out, err);
}

// Both tools started, joined by a pipe of which this program keeps no end.
Expected<PipedProcesses, std::string> spawn_pair(FfmpegRunner& runner, const PipedSource& source,
                                                 const std::string& tool,
                                                 const std::vector<std::string>& args,
                                                 const RunOptions& options) {
  auto source_exe = resolve_executable(runner.sidecar_dir(), source.tool);
  if (!source_exe)
    return "Failed to load sidecar " + source.tool + ": " + source_exe.error().reason;
  auto sink_exe = resolve_executable(runner.sidecar_dir(), tool);
  if (!sink_exe) return "Failed to load sidecar " + tool + ": " + sink_exe.error().reason;
  auto pipe = make_joining_pipe();
  if (!pipe) return "Failed to spawn " + tool + ": " + pipe.error().reason;
  auto sink =
      spawn_process(*sink_exe, args, options.inherited_fds, GivenStreams{pipe->read.get(), -1});
  if (!sink) return "Failed to spawn " + tool + ": " + sink.error().reason;
  pipe->read.reset();
  auto started = spawn_process(*source_exe, source.args, source.inherited_fds,
                               GivenStreams{-1, pipe->write.get()});
  if (!started) {
    (void)sink->process->kill();
    hand_to_reaper(sink->process);
    return "Failed to spawn " + source.tool + ": " + started.error().reason;
  }
  return PipedProcesses{std::move(*started), std::move(*sink)};
}

}  // namespace

Task<Result<std::string>> run_piped_media_tools(FfmpegRunner& runner, PipedSource source,
                                                std::string tool, std::vector<std::string> args,
                                                RunOptions options) {
  if (Status screened = check_ffmpeg_args(source.args, source.checked_paths); !screened) {
    co_return std::move(screened).error();
  }
  if (Status screened = check_ffmpeg_args(args, options.checked_paths); !screened) {
    co_return std::move(screened).error();
  }
  auto spawned = spawn_pair(runner, source, tool, args, options);
  if (!spawned) co_return AppError::ffmpeg(std::move(spawned).error());

  std::optional<Result<std::string>> result;
  try {
    // On a strand, as a single run is (run_media_tool): the waits combined here cancel each
    // other from the winner's thread.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    result = co_await asio::co_spawn(
        strand,
        detail::into_optional(supervise_pair(runner, std::move(source), tool, std::move(*spawned),
                                             std::move(options))),
        asio::use_awaitable);
  } catch (const std::exception&) {
    // As for a single run: both tools have been killed on the way out and left to the reaper.
  }
  if (!result) {
    ToolExit lost;
    lost.end = ToolEnd::lost;
    co_return tool_failure(tool, std::move(lost));
  }
  co_return std::move(*result);
}

}  // namespace qdrc
