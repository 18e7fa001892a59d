#include "ffmpeg/run_parts.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <exception>
#include <fstream>
#include <sstream>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "ffmpeg/tool_failure.hpp"

namespace qdrc::detail {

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

Task<void> read_stream(UniqueFd& fd, StreamText& sink) {
  if (!fd.valid()) co_return;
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

namespace {

// Looks at every process's processor time; how long the quietest of the run's processes has
// been quiet: a run works while any of its processes does (one that waits on its peer through a
// full or empty pipe works when the peer does, and is stuck when the peer is).
ProgressWatch::Clock::duration run_quiet_for(const Supervised& supervised,
                                             ProgressWatch::Clock::time_point now) {
  auto quiet = ProgressWatch::Clock::duration::max();
  for (ProgressWatch* watch : supervised.watches) {
    watch->look_at_processor();
    quiet = std::min(quiet, watch->quiet_for(now));
  }
  return quiet;
}

// Kills the processes when one of the limits is reached and says which; waits forever without
// limits. Cancelled (the run ended first), it returns without a kill.
Task<void> enforce_limits(const Supervised& supervised, RunLimits limits, LimitStop& stopped) {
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
      if (run_quiet_for(supervised, now) >= *limits.stall_limit) {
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
  for (ChildProcess* process : supervised.processes) (void)process->kill();
}

}  // namespace

Task<bool> watch_for_stuck_kill(Supervised supervised, RunLimits limits, LimitStop& stopped) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  try {
    asio::posix::stream_descriptor notice(executor);
    const ChildProcess& process = *supervised.noticed;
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
      auto first = co_await (wait_notice() || enforce_limits(supervised, limits, stopped));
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

Task<Result<std::string>> supervise_on_strand(std::string tool,
                                              Task<Result<std::string>> supervision) {
  std::optional<Result<std::string>> result;
  try {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    result =
        co_await asio::co_spawn(strand, into_optional(std::move(supervision)), asio::use_awaitable);
  } catch (const std::exception&) {
    // The supervision's guards have killed its tools and handed them to the reaper.
  }
  if (!result) {
    ToolExit lost;
    lost.end = ToolEnd::lost;
    co_return tool_failure(tool, std::move(lost));
  }
  co_return std::move(*result);
}

}  // namespace qdrc::detail
