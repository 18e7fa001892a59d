// Runs the ffmpeg and ffprobe sidecars as child processes and collects their output.
//
// Contract for callers:
// - `run_media_tool` screens the arguments with `check_ffmpeg_args`, starts
//   `runner.sidecar_dir() / tool` directly (no shell) with standard input a pipe that is never
//   written, and reads standard output and standard error asynchronously on the caller's
//   executor until both reach their end; then it takes the exit status. Nothing blocks a pool
//   thread while the tool runs, and the run has no time-out unless RunOptions::time_limit or
//   RunOptions::stall_limit asks. (A
//   tool that handed its output pipes on to a longer-lived process of its own would keep the run
//   waiting until that one closes them; ffmpeg and ffprobe do not.)
// - If the awaiting task is cancelled or the run is left by an exception, the tool is killed
//   on the way out and handed to the reaper (process.hpp), which collects it when it ends; it
//   never runs on unobserved.
// - A run whose tool was killed (kill_job_children, kill_all_children, the cancel check, the
//   time or stall limit) waits at most kKillGrace for the tool to end. A tool that is still there
//   by then (stuck in a file-system call that cannot be interrupted, as on a network share whose
//   server went away) is handed to the reaper, and the run fails with "{tool} was stopped but has
//   not ended ..." (or the time-limit text), so nothing waits on a process that may never end.
// - Every failure is an AppError of kind Ffmpeg; no exception escapes. A failure after the tool
//   started carries how the run ended as data (AppError::tool_exit(), tool_exit.hpp): its exit
//   code or signal, or the limit that stopped it. Callers branch on that, never on the text.
// - With a job id the process is entered into the runner's table for the length of the run, so
//   `kill_job_children` (cancel) can end it; the run then fails with "... was stopped by
//   signal 9".
//   A second run under the same id replaces the entry (the first process runs on, unkillable by
//   id). When a run ends it removes the entry only if the entry is still its own, so it never
//   takes away a later run's entry; the entry goes in every case, also when the run fails.
// - The progress callback is called synchronously on the run's task, one call at a time, for
//   each standard-error piece that carries a "time=" stamp; it must return promptly.
// - The FfmpegRunner must outlive every run that uses it (it is held by a shared pointer).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/errors/error.hpp"
#include "base/files/unique_fd.hpp"
#include "base/program/app_handle.hpp"
#include "ffmpeg/deny_list.hpp"
#include "ffmpeg/progress.hpp"

namespace qdrc {

namespace detail {
struct ChildProcess;
class RunRegistration;
}  // namespace detail

class FfmpegRunner;

// A running tool process: kill it, and keep its standard-input pipe open while held. Dropping
// the handle closes that pipe and leaves the process running. Movable, not copyable; safe to use
// from any thread.
class ChildHandle {
 public:
  ChildHandle() = default;
  ChildHandle(std::shared_ptr<detail::ChildProcess> process, int stdin_fd);
  // A handle of two processes joined by a pipe: `process` (whose pid the handle answers) and
  // `peer`, killed together.
  ChildHandle(std::shared_ptr<detail::ChildProcess> process, int stdin_fd,
              std::shared_ptr<detail::ChildProcess> peer);
  // A handle of a chain of processes joined by pipes: `process` (whose pid the handle answers)
  // and its `peers`, all killed together.
  ChildHandle(std::shared_ptr<detail::ChildProcess> process, int stdin_fd,
              std::vector<std::shared_ptr<detail::ChildProcess>> peers);
  ~ChildHandle();
  ChildHandle(ChildHandle&& other) noexcept;
  ChildHandle& operator=(ChildHandle&& other) noexcept;
  ChildHandle(const ChildHandle&) = delete;
  ChildHandle& operator=(const ChildHandle&) = delete;

  // Sends SIGKILL (to the peers as well), closes standard input and leaves the handle empty. A
  // process that has already ended, or an empty handle, counts as killed. Fails only with the OS
  // error of the signal (an Io error).
  Status kill();

  // The process id, or -1 for an empty handle.
  int pid() const;
  // True when both handles refer to the same process.
  bool same_process(const ChildHandle& other) const;
  bool empty() const { return process_ == nullptr; }

 private:
  friend class detail::RunRegistration;
  friend class FfmpegRunner;
  void close_stdin();

  std::shared_ptr<detail::ChildProcess> process_;
  std::vector<std::shared_ptr<detail::ChildProcess>> peers_;
  UniqueFd stdin_fd_;
};

struct ProgressRequest {
  double duration_secs = 0;
  // Called on the run's own thread, at most once per min_interval; the last value of the run
  // is always delivered, before the run's result.
  std::function<void(double percent)> callback;
  std::chrono::steady_clock::duration min_interval = kProgressMinInterval;
};

struct RunOptions {
  // Registers the process in the runner's table while it runs.
  std::optional<std::string> job_id;
  std::optional<ProgressRequest> progress;
  // Called right after the spawn (and the registration under job_id); returning true kills the
  // process at once. Closes the window in which a cancel that looked before the spawn would
  // miss the process.
  std::function<bool()> cancel_requested;
  // When set, a run still going after this long is killed and fails with "{tool} did not finish
  // within {N} seconds and was stopped". For the short questions (probe, version) that a hung
  // mount or a pipe could otherwise hold forever; encodes have no limit.
  std::optional<std::chrono::milliseconds> time_limit;
  // When set, a run whose tool has shown no sign of work for this long is taken for hung, killed,
  // and fails with "{tool} made no progress for {N} seconds and was stopped". Signs of work: a
  // "time=" stamp later than any before, standard output, a standard-error line that is not a
  // status line, or processor time the tool has used since the last look. A tool that is slow
  // because the machine is busy keeps using processor time and is never cut; one that waits on
  // a share that stopped answering, or on a pipe that never delivers, uses none.
  std::optional<std::chrono::milliseconds> stall_limit;
  // When set, standard output is kept whole up to this many bytes, and a run that writes more
  // fails with "{tool} answer too large (more than {N} bytes)": an answer that must be read as
  // one document (ffprobe's JSON) is of no use cut. Unset, a long standard output keeps its
  // beginning and its end.
  std::optional<std::size_t> whole_stdout_limit;
  // Arguments that the caller has checked as absolute paths of regular files (the input after
  // "-i", or the output as the last argument); the deny list is not applied to them there (see
  // check_ffmpeg_args).
  std::vector<std::string> checked_paths;
  // Called once, before the run answers, when the run leaves its tool behind (killed, but not
  // ended within kKillGrace: the reaper collects it when it ends). The callable it is given
  // answers whether that tool is still there.
  std::function<void(std::function<bool()> still_running)> on_left_running;
  // Open descriptors of this program (above 2) that the tool keeps under the same numbers, so
  // that it can be given a path through /proc/self/fd/N: one that reaches a folder this program
  // holds open, through no name another process could swap. The caller keeps them open until
  // the run has ended.
  std::vector<int> inherited_fds;
  // Above 0: every process of the run starts at this niceness (setpriority), so that it takes
  // only the processor time the runs at the normal priority leave.
  int niceness = 0;
};

// The limit for the short runs that a stuck network mount must not hold for long: the time limit
// of the probe and version runs (well under a second each for a local file), and the stall
// limit of the analysis and preview runs (which take minutes on a slow, busy machine).
inline constexpr std::chrono::milliseconds kQueryTimeLimit = std::chrono::seconds(60);

// The overall time limit of the analysis and preview runs: far above any of them on a slow
// machine under load; it ends only a tool that keeps working without end.
inline constexpr std::chrono::milliseconds kQueryOverallLimit = std::chrono::minutes(30);

// How long a run waits for its killed tool to end before it leaves the tool to the reaper. A
// killed process that can end does so within milliseconds.
inline constexpr std::chrono::milliseconds kKillGrace{500};

// The runner: where the tools are, the limits of the short runs, and the one table of the
// processes that runs entered under a job id, which only the runner touches. Every operation
// takes the table's lock itself, for one insertion, removal or kill, never across an await; no
// caller sees it. The limits and the folder are set before the first run and read by every run.
class FfmpegRunner {
 public:
  // `sidecar_dir` is taken as given (new_ffmpeg_runner resolves an empty one).
  FfmpegRunner(AppHandlePtr app, std::filesystem::path sidecar_dir);
  FfmpegRunner(const FfmpegRunner&) = delete;
  FfmpegRunner& operator=(const FfmpegRunner&) = delete;

  // Where the "ffmpeg" and "ffprobe" executables are looked up.
  const std::filesystem::path& sidecar_dir() const { return sidecar_dir_; }
  // The time limit of probe and version runs and the stall limit of the analysis and preview
  // runs (query_run_options); tests shorten it.
  std::chrono::milliseconds query_time_limit() const { return query_time_limit_; }
  void set_query_time_limit(std::chrono::milliseconds limit) { query_time_limit_ = limit; }
  // The overall time limit of the analysis and preview runs (query_run_options).
  std::chrono::milliseconds query_overall_limit() const { return query_overall_limit_; }
  void set_query_overall_limit(std::chrono::milliseconds limit) { query_overall_limit_ = limit; }

  // Removes the job's entry and kills its process (both of a piped run), under the lock. True
  // when there was an entry; the error is the OS error of the kill (the entry is removed all
  // the same).
  Result<bool> kill_job_children(const std::string& job_id);
  // Kills every registered process and empties the table (for shutdown). Kill errors are
  // ignored.
  void kill_all_children();

  // What the table holds at the moment: the pid entered under `job_id` (-1 when there is no
  // entry), and the number of entries.
  int child_pid(const std::string& job_id) const;
  std::size_t child_count() const;
  // Takes the job's entry out without a kill and hands its handle over (empty when there is
  // none): the run goes on, no longer reachable by its id. For tests of a handle's own kill.
  ChildHandle detach_child(const std::string& job_id);

 private:
  // The run's holder (run_parts.hpp) enters and removes its handle.
  friend class detail::RunRegistration;
  // Enters `handle` under `job_id` and answers the handle it replaced, which the caller drops
  // outside the lock.
  ChildHandle register_child(const std::string& job_id, ChildHandle handle);
  // Takes the job's entry out if it is still the one of `process` and answers it (empty
  // otherwise): a later run under the same id keeps its own entry.
  ChildHandle release_child(const std::string& job_id, const detail::ChildProcess* process);

  AppHandlePtr app_;
  const std::filesystem::path sidecar_dir_;
  std::chrono::milliseconds query_time_limit_ = kQueryTimeLimit;
  std::chrono::milliseconds query_overall_limit_ = kQueryOverallLimit;
  mutable std::mutex children_mutex_;
  std::unordered_map<std::string, ChildHandle> running_children_;
};
using FfmpegRunnerPtr = std::shared_ptr<FfmpegRunner>;

// A runner with no registered process. An empty `sidecar_dir` means the running program's own
// folder (executable_dir()); when even that cannot be resolved the path stays empty and every
// run fails with "Failed to load sidecar ...".
FfmpegRunnerPtr new_ffmpeg_runner(AppHandlePtr app, std::filesystem::path sidecar_dir = {});

// Runs `tool` with `args` (without the program name). Exit 0: standard output, "\n" and
// standard error when standard output is not empty, else standard error alone. Failures before
// the start: a denied argument, "Failed to load sidecar {tool}: {reason}", "Failed to spawn
// {tool}: {reason}". After it, with a ToolExit (the texts are tool_failure.hpp's): "{tool}
// process ended unexpectedly", "{stderr}\n{tool} ended with exit code N" or "...\n{tool} was
// stopped by signal N", the stderr part cut by ffmpeg_error_text, or a limit's text;
// and, without one, "{tool} answer too large (...)" (see RunOptions::whole_stdout_limit).
Task<Result<std::string>> run_media_tool(FfmpegRunner& runner, std::string tool,
                                         std::vector<std::string> args, RunOptions options = {});

// The first tool of a piped run: what it writes on its standard output is the second tool's
// standard input (as "-i pipe:0" reads it).
struct PipedSource {
  std::string tool;
  std::vector<std::string> args;
  // As RunOptions::checked_paths, for these arguments.
  std::vector<std::string> checked_paths;
  // Leads the run's failure text when this tool is its cause: "{lead}: {tool} exited ...".
  std::string failure_lead;
  // As RunOptions::inherited_fds, for this tool.
  std::vector<int> inherited_fds;
};

// Runs `source` and `tool` (the sink) at once, joined by a pipe that only the two of them hold
// (no other child gets an end of it, and this program closes its own once both have started),
// with the guarantees of run_media_tool for both, `options` applying to the pair:
// - job_id registers one entry that kills both (kill_job_children, kill_all_children), and the
//   cancel check, a limit, a cancelled await or an exception end both alike; both are reaped, by
//   the run or by the reaper, and on_left_running hears of either left behind.
// - progress comes from the sink's standard error, the answer from its output as for a single
//   run; inherited_fds and checked_paths are the sink's.
// - The stall limit takes the pair for hung only when neither shows a sign of work: one that
//   waits on a full or an empty pipe while its peer computes is not stuck, and one whose peer is
//   stuck waits without work itself. The time limit counts for the pair.
// - A source that fails by itself fails the run with its own end (its ToolExit, and
//   "{failure_lead}: " before its failure text), also when the sink succeeded on
//   what it got; a sink still going then is killed, as what it would finish lacks the rest of
//   the input. A source that ends because the sink stopped reading, or that this program killed,
//   is no cause: the sink's end is the run's. A source still going two seconds after the sink's
//   end is killed and left to the reaper.
// Failures before the start are those of run_media_tool for either tool.
Task<Result<std::string>> run_piped_media_tools(FfmpegRunner& runner, PipedSource source,
                                                std::string tool, std::vector<std::string> args,
                                                RunOptions options = {});

// Runs `stages` and `tool` (the sink) at once as a chain: each stage's standard output is the
// next one's standard input (the sink's the last stage's), through pipes that only the two tools
// they join hold. The guarantees of run_piped_media_tools hold for every process of the chain:
// one job entry kills all; the stall limit takes the chain for hung only when none of them
// shows a sign of work; a stage that fails by itself fails the run with its own end (the first
// such stage in the chain's order), and every process after it still going is killed; a stage
// that ends because the next one stopped reading, or that this program killed, is no cause; a
// stage still going two seconds after the next one has ended is killed and left to the reaper.
// Without stages it is run_media_tool.
Task<Result<std::string>> run_media_tool_chain(FfmpegRunner& runner,
                                               std::vector<PipedSource> stages, std::string tool,
                                               std::vector<std::string> args,
                                               RunOptions options = {});

// Options of an analysis or preview run, which must not hang but may be slow: the runner's query
// time limit as the stall limit, its overall limit as the time limit.
RunOptions query_run_options(const FfmpegRunner& runner);

}  // namespace qdrc
