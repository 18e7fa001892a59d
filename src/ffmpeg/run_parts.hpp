// The pieces a run of the runner is made of, shared by a single tool's run and by a run of two
// tools joined by a pipe (runner.hpp): the kept text of the output streams, the signs of work the
// stall limit looks for, the course to a tool's end, the limits and the watch for a killed tool
// that does not end, and how a failed run's end is told.
//
// Internal to src/ffmpeg. Everything here but RunRegistration is used on one run's strand only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/errors/error.hpp"
#include "base/errors/tool_exit.hpp"
#include "base/files/unique_fd.hpp"
#include "base/text/utf8.hpp"
#include "ffmpeg/process.hpp"
#include "ffmpeg/process_output.hpp"
#include "ffmpeg/progress.hpp"
#include "ffmpeg/runner.hpp"

namespace qdrc::detail {

// Holds a run's handle for the length of the run: in the runner's table under the job id, or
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
    // The replaced handle is dropped here, outside the table's lock: its pipe closes, its
    // process runs on.
    (void)runner_.register_child(*job_id_, std::move(handle));
  }
  ~RunRegistration() { end(); }
  RunRegistration(const RunRegistration&) = delete;
  RunRegistration& operator=(const RunRegistration&) = delete;

  void end() {
    ChildHandle removed = std::move(kept_);
    if (!job_id_) return;
    removed = runner_.release_child(*job_id_, process_.get());
    job_id_.reset();
  }

 private:
  FfmpegRunner& runner_;
  std::optional<std::string> job_id_;
  std::shared_ptr<ChildProcess> process_;
  ChildHandle kept_;
};

// What a run keeps of each stream: ffprobe's answer comes on standard output and must stay whole,
// so its beginning is kept generously; the tools' reports (summaries, failures) come last on
// standard error, which FFmpeg fills with a status line per frame.
inline constexpr std::size_t kKeptStdoutHead = 1024 * 1024;
inline constexpr std::size_t kKeptStdoutTail = 64 * 1024;
inline constexpr std::size_t kKeptStderrHead = 64 * 1024;
inline constexpr std::size_t kKeptStderrTail = 64 * 1024;

// The processor time (user and system, in clock ticks) that the process has used so far, all its
// threads together; nothing once it cannot be read (the process is gone).
std::optional<unsigned long long> processor_ticks(int pid);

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

// Reads one stream to its end. A read error other than the end is the end as well: the pipe is
// closed, so the tool sees a broken pipe instead of blocking on a full one. An invalid
// descriptor (a stream the tool was given, not one of the run's pipes) ends at once.
Task<void> read_stream(UniqueFd& fd, StreamText& sink);

using ExitStatus = Expected<ProcessEnd, ProcessError>;

// The run's normal course: both streams read to their very end (so neither pipe can fill up and
// stall the tool, and what the tool writes just before it exits, FFmpeg's summaries, is
// collected), then the exit status.
Task<ExitStatus> finish_run(SpawnedProcess& spawned, StreamText& out, StreamText& err);

// Which limit ended a run.
enum class LimitStop { none, time_limit, stall_limit };

struct RunLimits {
  std::optional<std::chrono::milliseconds> time_limit;
  std::optional<std::chrono::milliseconds> stall_limit;
};

// What the limits and the watch look at: every process of the run (a limit kills them all) with
// its signs of work (the run is quiet only while all of them are), and the process whose kill
// notice tells the watch that the run was killed (every kill of a run reaches it).
struct Supervised {
  std::vector<ChildProcess*> processes;
  std::vector<ProgressWatch*> watches;
  ChildProcess* noticed = nullptr;
};

// Completes only when the noticed process has been killed (by a cancel, the program's exit, or
// one of the limits, which this watch enforces) and has then had kKillGrace to end without
// ending. Sets `stopped` when a limit did the kill. Cancelled (the run ended first), it returns
// early, and its result then counts for nothing.
Task<bool> watch_for_stuck_kill(Supervised supervised, RunLimits limits, LimitStop& stopped);

// How a run that has no answer ended: a limit's kill first (whatever the tool did then), then a
// tool that was killed but did not end (`exit` empty), one whose status was lost, its exit.
ToolExit failed_end(LimitStop stopped, const RunOptions& options,
                    const std::optional<ExitStatus>& exit, StreamText& err);

// The answer of a run whose tool exited with 0: standard output, a line feed and standard error,
// or standard error alone when standard output is empty.
Result<std::string> answer_of(const std::string& tool, const RunOptions& options, StreamText& out,
                              StreamText& err);

// Runs a run's supervision on a strand of its own (its waits are combined there, and the
// operators that combine them cancel the losers from the winner's thread, which must not run
// beside the loser's own steps). A supervision left by an exception (out of memory, a throwing
// cancel check, a cancelled await) has killed its tools on the way out and left them to the
// reaper; the run then fails as a lost end of `tool`.
Task<Result<std::string>> supervise_on_strand(std::string tool,
                                              Task<Result<std::string>> supervision);

}  // namespace qdrc::detail
