// Child processes of the runner: start an executable with three pipes and no shell, wait for
// its end without blocking a thread, and kill it safely at any time.
//
// Internal to src/ffmpeg; callers use runner.hpp. Every descriptor made here is close-on-exec,
// and the child closes every descriptor above 2 before it runs (but those its run hands on), so
// concurrent runs never leak each other's pipes. Each child leads a process group of its own (a
// kill ends the group, so a helper the tool started cannot hold the run open) and is killed by the
// kernel when the thread that started it ends, so no tool outlives the program, even one killed by
// SIGKILL. The threads that start tools are the run-time's pool threads, which live as long as the
// program.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.hpp"
#include "base/errors/error.hpp"
#include "base/files/unique_fd.hpp"

namespace qdrc {

// Why a process could not be resolved, started or waited for: the operating system's words.
struct ProcessError {
  std::string reason;
};

// How a process ended: its exit code when it exited, else the signal that ended it.
struct ProcessEnd {
  std::optional<int> exit_code;
  std::optional<int> signal;
};

namespace detail {

// One started process, shared by the run that waits for it and the handles that may kill it.
// The process is reaped only under `mutex` and only by `reap`, so a kill can never hit a pid
// that the system has already handed to another process.
//
// A killed process normally ends at once, but one that sits in a file-system call that cannot be
// interrupted (a hard network mount whose server went away, a FUSE server that stopped
// answering) ends only when that call returns, which may be never. Whoever waits for such a
// process after killing it gives it a short grace and then hands it to the reaper
// (hand_to_reaper), so that no queue, gate or exit waits on it.
struct ChildProcess {
  explicit ChildProcess(pid_t id) : pid(id) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // SIGKILL to the process's group, unless the process has been reaped already (then it
  // counts as killed). A signal that was sent makes `kill_notice` readable.
  Status kill();
  // Collects the exit status of a process that is known to have ended: its exit code or its
  // signal; the error is the OS reason when no status can be had.
  Expected<ProcessEnd, ProcessError> reap();

  // True once reap() has run.
  bool is_reaped();

  const pid_t pid;
  std::mutex mutex;
  bool reaped = false;
  // An eventfd that becomes readable once kill() has signalled the process (invalid when none
  // could be made): a run waits on it to learn that its process was killed by someone else.
  UniqueFd kill_notice;
};

}  // namespace detail

struct SpawnedProcess {
  std::shared_ptr<detail::ChildProcess> process;
  UniqueFd stdin_write;  // never written; the child sees an open, silent standard input
  UniqueFd stdout_read;  // non-blocking; invalid when the child's standard output was given
  UniqueFd stderr_read;  // non-blocking
  UniqueFd pidfd;        // invalid when the kernel offers none
};

// `dir / name` when it is a regular file that we may execute; otherwise the reason.
Expected<std::filesystem::path, ProcessError> resolve_executable(const std::filesystem::path& dir,
                                                                 const std::string& name);

// Starts `executable` with `args` (argv[0] is the executable path). The reason on failure.
Expected<SpawnedProcess, ProcessError> spawn_process(const std::filesystem::path& executable,
                                                     const std::vector<std::string>& args);
// The same, and the tool keeps `inherited_fds` (open descriptors above 2 of this program) open
// under the same numbers, so that a path through /proc/self/fd/N names, for the tool, what this
// program holds open. Other descriptors stay closed to it, as always.
Expected<SpawnedProcess, ProcessError> spawn_process(const std::filesystem::path& executable,
                                                     const std::vector<std::string>& args,
                                                     const std::vector<int>& inherited_fds);

// Standard streams the tool gets from the caller instead of pipes of its own: a descriptor of
// this program (above 2, close-on-exec) that becomes the tool's standard input or output, as the
// two ends of a pipe that joins two tools do. The spawned process then holds no end of that
// stream; the caller closes its own copy once the tool has started, so that only the tools hold
// the pipe and each sees the other's end when the other exits. A `niceness` above 0 starts the
// tool, and every thread it makes, at that lower priority.
struct GivenStreams {
  int stdin_fd = -1;
  int stdout_fd = -1;
};
Expected<SpawnedProcess, ProcessError> spawn_process(const std::filesystem::path& executable,
                                                     const std::vector<std::string>& args,
                                                     const std::vector<int>& inherited_fds,
                                                     GivenStreams given, int niceness = 0);

// A pipe for joining two tools: both ends close-on-exec and above 2, its buffer enlarged where
// the system allows (fewer switches between two tools that stream raw audio).
struct JoiningPipe {
  UniqueFd read;
  UniqueFd write;
};
Expected<JoiningPipe, ProcessError> make_joining_pipe();

// Waits on the calling coroutine's executor until the process has ended, then reaps it. How it
// ended, or the reason no exit status could be had (e.g. another part of the program reaped the
// child). If the wait is cancelled the process is
// killed and handed to the reaper, so it never outlives an abandoned run and the cancelled
// wait never blocks on a process that cannot end yet.
Task<Expected<ProcessEnd, ProcessError>> wait_for_exit(SpawnedProcess& spawned);

// Takes over a process that nobody waits for any more: a background thread of its own reaps it
// whenever it ends (at once when it has ended already), so it leaves no zombie and its pid is
// never signalled after the reap. Returns at once; never blocks on the process. A reaped
// process is dropped.
void hand_to_reaper(std::shared_ptr<detail::ChildProcess> process);

}  // namespace qdrc
