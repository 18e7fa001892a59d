// A run of tools joined by pipes (run_media_tool_chain and run_piped_media_tools in runner.hpp):
// each stage's standard output is the next one's standard input, the last tool (the sink) gives
// the run its answer, and all of them run under the guarantees of a single run.
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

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

// How long a stage may go on after the next one has ended. It has no one left to write to, so it
// ends at once unless it is stuck on an input that does not answer; then it is given up on.
constexpr std::chrono::seconds kSourceAfterSinkGrace{2};

bool ended_well(const std::optional<ExitStatus>& exit) {
  return exit && exit->ok() && exit->value().exit_code == 0;
}

bool reaped(const std::optional<ExitStatus>& exit) {
  return exit && exit->ok();
}

// True when this program's kill ended the process: its kill notice has been written and the
// process died of that signal. One that had already ended by itself, though its end was seen only
// after the kill (it waits for its helpers to close its standard error), keeps its own end.
bool killed_here(const ChildProcess& process, const ExitStatus& end) {
  if (!process.kill_notice.valid() || end.value().signal != SIGKILL) return false;
  pollfd look{process.kill_notice.get(), POLLIN, 0};
  return ::poll(&look, 1, 0) == 1 && (look.revents & POLLIN) != 0;
}

// One process of the chain with what its course learns. The sink's texts carry the run's
// progress and answer; a stage's standard output is the next one's pipe, so only its standard
// error is read.
struct Course {
  Course(SpawnedProcess started, const RunOptions* options, asio::any_io_executor executor)
      : spawned(std::move(started)),
        watch(spawned.process->pid),
        out(options ? options->whole_stdout_limit.value_or(detail::kKeptStdoutHead) : 0,
            options ? (options->whole_stdout_limit ? 0 : detail::kKeptStdoutTail) : 0, nullptr,
            &watch),
        err(detail::kKeptStderrHead, detail::kKeptStderrTail,
            options && options->progress ? &*options->progress : nullptr, &watch, true),
        guard(spawned.process),
        ended(std::move(executor), asio::steady_timer::time_point::max()) {}

  SpawnedProcess spawned;
  ProgressWatch watch;
  StreamText out;
  StreamText err;
  KillOnUnwind guard;
  std::optional<ExitStatus> end;
  bool done = false;
  // Given up on after the next stage's end, and killed: for the stage before, it has ended.
  bool given_up = false;
  // Cancelled at the end (or the give-up), which wakes the stage before this one.
  asio::steady_timer ended;
};

using Courses = std::vector<std::unique_ptr<Course>>;

// Completes kSourceAfterSinkGrace after `next` has ended; cancelled before, it returns at once.
Task<void> outlive(Course& next) {
  if (!next.done && !next.given_up) {
    // Woken by the end of `next`, or cancelled: the flags tell which.
    (void)co_await next.ended.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!next.done && !next.given_up) co_return;
  }
  asio::steady_timer grace(co_await asio::this_coro::executor, kSourceAfterSinkGrace);
  (void)co_await grace.async_wait(asio::as_tuple(asio::use_awaitable));
}

Task<void> finish_sink(Course& sink) {
  sink.end = co_await detail::finish_run(sink.spawned, sink.out, sink.err);
  sink.done = true;
  sink.ended.cancel();
}

Task<void> finish_stage(Courses& courses, std::size_t i) {
  using namespace asio::experimental::awaitable_operators;
  Course& stage = *courses[i];
  auto first = co_await (detail::finish_run(stage.spawned, stage.out, stage.err) ||
                         outlive(*courses[i + 1]));
  // Given up on after the next stage's end: killed now, so that the stage before it (which may
  // be stuck on its input) is given its own grace; its guard hands it to the reaper.
  if (first.index() != 0) {
    (void)stage.spawned.process->kill();
    stage.given_up = true;
    stage.ended.cancel();
    co_return;
  }
  stage.end = std::move(std::get<0>(first));
  stage.done = true;
  stage.ended.cancel();
  if (ended_well(stage.end)) co_return;
  // A stage whose input was cut would finish a file without the rest of the sound.
  for (std::size_t j = i + 1; j < courses.size(); ++j) {
    if (!courses[j]->done) (void)courses[j]->spawned.process->kill();
  }
}

// Every course from the i-th to the sink, at once.
Task<void> finish_from(Courses& courses, std::size_t i) {
  using namespace asio::experimental::awaitable_operators;
  if (i + 1 == courses.size()) {
    co_await finish_sink(*courses[i]);
  } else {
    co_await (finish_stage(courses, i) && finish_from(courses, i + 1));
  }
}

// The stage's failure when it is the run's cause: it ended by itself (no kill of this
// program's) and not because the next one stopped reading (SIGPIPE, or the broken pipe that
// FFmpeg, which ignores that signal, reports).
// Whichever was seen to end first: a stage that read to the end of its input ended after the
// one before, however late that one's end was seen.
std::optional<AppError> stage_failure(const PipedSource& source, Course& stage) {
  if (!reaped(stage.end) || ended_well(stage.end)) return std::nullopt;
  if (killed_here(*stage.spawned.process, *stage.end) || stage.end->value().signal == SIGPIPE)
    return std::nullopt;
  std::string text = stage.err.text();
  if (text.find("Broken pipe") != std::string::npos) return std::nullopt;
  ToolExit exit;
  exit.exit_code = stage.end->value().exit_code;
  exit.signal = stage.end->value().signal;
  exit.end = exit.exit_code ? ToolEnd::exited : ToolEnd::signalled;
  exit.tool_text = ffmpeg_error_text(text);
  std::string message = source.failure_lead.empty() ? std::string() : source.failure_lead + ": ";
  message += tool_failure_text(source.tool, exit);
  return AppError::ffmpeg(std::move(message), std::move(exit));
}

// The answer of a chain once every course (or the watch) has ended: a limit's stop first, then
// the first stage that failed by itself, then the sink's end.
Result<std::string> chain_answer(const std::vector<PipedSource>& stages, const std::string& tool,
                                 const RunOptions& options, bool finished, LimitStop stopped,
                                 Courses& courses) {
  Course& sink = *courses.back();
  if (stopped != LimitStop::none) {
    return tool_failure(tool, detail::failed_end(stopped, options, sink.end, sink.err));
  }
  for (std::size_t i = 0; i < stages.size(); ++i) {
    if (auto failed = stage_failure(stages[i], *courses[i])) return *failed;
  }
  if (!finished)
    return tool_failure(tool, detail::failed_end(stopped, options, std::nullopt, sink.err));
  if (ended_well(sink.end)) return detail::answer_of(tool, options, sink.out, sink.err);
  return tool_failure(tool, detail::failed_end(stopped, options, sink.end, sink.err));
}

// Tells on_left_running of any process the run leaves behind.
void report_left_running(const Courses& courses, const RunOptions& options) {
  std::vector<std::weak_ptr<ChildProcess>> left;
  for (const auto& course : courses) {
    if (!reaped(course->end)) left.emplace_back(course->spawned.process);
  }
  if (left.empty() || !options.on_left_running) return;
  std::vector<std::weak_ptr<ChildProcess>> all;
  for (const auto& course : courses) all.emplace_back(course->spawned.process);
  options.on_left_running([all = std::move(all)] {
    for (const auto& weak : all) {
      auto alive = weak.lock();
      if (alive != nullptr && !alive->is_reaped()) return true;
    }
    return false;
  });
}

// Kills the started tools that no course holds yet and leaves them to the reaper.
void give_up(std::vector<SpawnedProcess>& started) {
  for (auto& spawned : started) {
    if (spawned.process == nullptr) continue;
    (void)spawned.process->kill();
    hand_to_reaper(spawned.process);
  }
}

// Owns every process and the options for the run; runs on a strand of its own. `started` holds
// the stages in their order, the sink last.
Task<Result<std::string>> supervise_chain(FfmpegRunner& runner, std::vector<PipedSource> stages,
                                          std::string tool, std::vector<SpawnedProcess> started,
                                          RunOptions options) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  Courses courses;
  try {
    for (std::size_t i = 0; i < started.size(); ++i) {
      const bool sink = i + 1 == started.size();
      courses.push_back(
          std::make_unique<Course>(std::move(started[i]), sink ? &options : nullptr, executor));
    }
  } catch (...) {
    // The courses made so far kill their own on the way out; the rest go here.
    give_up(started);
    throw;
  }
  Course& sink = *courses.back();
  std::vector<std::shared_ptr<ChildProcess>> peers;
  for (std::size_t i = 0; i + 1 < courses.size(); ++i) peers.push_back(courses[i]->spawned.process);
  detail::RunRegistration registration(
      runner, options.job_id,
      ChildHandle(sink.spawned.process, sink.spawned.stdin_write.release(), std::move(peers)));
  if (options.cancel_requested && options.cancel_requested()) {
    for (const auto& course : courses) (void)course->spawned.process->kill();
  }
  LimitStop stopped = LimitStop::none;
  // Every kill of the run reaches the sink (a cancel and the limits kill all, a failed stage
  // kills every one after it), so the sink's notice is the one the watch waits on.
  detail::Supervised supervised;
  for (auto it = courses.rbegin(); it != courses.rend(); ++it) {
    supervised.processes.push_back((*it)->spawned.process.get());
    supervised.watches.push_back(&(*it)->watch);
  }
  supervised.noticed = sink.spawned.process.get();
  const detail::RunLimits limits{options.time_limit, options.stall_limit};
  auto course = co_await (finish_from(courses, 0) ||
                          detail::watch_for_stuck_kill(supervised, limits, stopped));
  for (const auto& each : courses) {
    if (reaped(each->end)) each->guard.dismiss();
  }
  registration.end();
  report_left_running(courses, options);
  co_return chain_answer(stages, tool, options, course.index() == 0, stopped, courses);
}

// Every tool started, the sink first, each joined to the next by a pipe of which this program
// keeps no end once both have started. In stage order, the sink last.
Expected<std::vector<SpawnedProcess>, std::string> spawn_chain(
    FfmpegRunner& runner, const std::vector<PipedSource>& stages, const std::string& tool,
    const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::filesystem::path> executables;
  for (const PipedSource& stage : stages) {
    auto exe = resolve_executable(runner.sidecar_dir(), stage.tool);
    if (!exe) return "Failed to load sidecar " + stage.tool + ": " + exe.error().reason;
    executables.push_back(std::move(*exe));
  }
  auto sink_exe = resolve_executable(runner.sidecar_dir(), tool);
  if (!sink_exe) return "Failed to load sidecar " + tool + ": " + sink_exe.error().reason;
  std::vector<SpawnedProcess> started(stages.size() + 1);
  UniqueFd write_end;  // the write end of the pipe into the tool spawned last
  for (std::size_t i = started.size(); i-- > 0;) {
    const bool is_sink = i == stages.size();
    const std::string& name = is_sink ? tool : stages[i].tool;
    std::optional<JoiningPipe> input;
    if (i > 0) {
      auto pipe = make_joining_pipe();
      if (!pipe) {
        give_up(started);
        return "Failed to spawn " + name + ": " + pipe.error().reason;
      }
      input = std::move(*pipe);
    }
    const GivenStreams given{input ? input->read.get() : -1, is_sink ? -1 : write_end.get()};
    auto spawned =
        is_sink ? spawn_process(*sink_exe, args, options.inherited_fds, given, options.niceness)
                : spawn_process(executables[i], stages[i].args, stages[i].inherited_fds, given,
                                options.niceness);
    if (!spawned) {
      give_up(started);
      return "Failed to spawn " + name + ": " + spawned.error().reason;
    }
    started[i] = std::move(*spawned);
    write_end = input ? std::move(input->write) : UniqueFd();
  }
  return started;
}

}  // namespace

Task<Result<std::string>> run_media_tool_chain(FfmpegRunner& runner,
                                               std::vector<PipedSource> stages, std::string tool,
                                               std::vector<std::string> args, RunOptions options) {
  if (stages.empty()) {
    co_return co_await run_media_tool(runner, std::move(tool), std::move(args), std::move(options));
  }
  for (const PipedSource& stage : stages) {
    if (Status screened = check_ffmpeg_args(stage.args, stage.checked_paths); !screened) {
      co_return std::move(screened).error();
    }
  }
  if (Status screened = check_ffmpeg_args(args, options.checked_paths); !screened) {
    co_return std::move(screened).error();
  }
  auto spawned = spawn_chain(runner, stages, tool, args, options);
  if (!spawned) co_return AppError::ffmpeg(std::move(spawned).error());
  co_return co_await detail::supervise_on_strand(
      tool,
      supervise_chain(runner, std::move(stages), tool, std::move(*spawned), std::move(options)));
}

Task<Result<std::string>> run_piped_media_tools(FfmpegRunner& runner, PipedSource source,
                                                std::string tool, std::vector<std::string> args,
                                                RunOptions options) {
  std::vector<PipedSource> stages;
  stages.push_back(std::move(source));
  co_return co_await run_media_tool_chain(runner, std::move(stages), std::move(tool),
                                          std::move(args), std::move(options));
}

}  // namespace qdrc
