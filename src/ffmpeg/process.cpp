#include "ffmpeg/process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

extern char** environ;

namespace qdrc {

namespace {

std::string os_message(int error) {
  return std::system_category().message(error);
}

ProcessError os_error(std::string what, int error) {
  return {std::move(what) + ": " + os_message(error)};
}

// Pipe ends must not land on 0..2: the child's dup2 of one pipe onto a standard descriptor
// would then overwrite another pipe end before it is moved (this happens when our own process
// was started with a standard descriptor closed).
int lift_above_stdio(int fd) {
  if (fd > 2) return fd;
  UniqueFd low(fd);
  int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  low.reset();
  errno = saved;
  return lifted;
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Expected<Pipe, ProcessError> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return os_error("pipe", errno);
  Pipe pipe{UniqueFd(lift_above_stdio(fds[0])), UniqueFd(lift_above_stdio(fds[1]))};
  if (!pipe.read.valid() || !pipe.write.valid()) return os_error("pipe", errno);
  return pipe;
}

bool set_non_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  // Close-on-exec by definition; unavailable before Linux 5.3, then we poll instead.
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return UniqueFd();
#endif
}

// Everything the child needs between the fork and the exec, prepared beforehand: the child of
// a vfork shares our memory and may only make system calls.
struct ChildSetup {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  int report_fd = -1;  // close-on-exec; receives errno when the child cannot exec
  pid_t parent = -1;
  // Descriptors the tool keeps under their numbers (their close-on-exec dropped in the child).
  const int* inherited = nullptr;
  std::size_t inherited_count = 0;
  // Every descriptor above 2 that stays open until the exec, ascending: the report pipe and the
  // inherited ones.
  const int* kept = nullptr;
  std::size_t kept_count = 0;
  int niceness = 0;
};

[[noreturn]] void fail_in_child(int report_fd, int error) {
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Runs in the child, before exec. Only async-signal-safe calls.
[[noreturn]] void exec_child(const ChildSetup& setup) {
  // Signal handlers of ours must never run in the child (with vfork it shares our memory), and
  // the tool starts with default dispositions for the signals a host program commonly ignores.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    const bool custom = (current.sa_flags & SA_SIGINFO) != 0 ||
                        (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    const bool reset = sig == SIGPIPE || sig == SIGINT || sig == SIGQUIT || sig == SIGTERM ||
                       sig == SIGHUP || sig == SIGCHLD;
    if (!custom && !reset) continue;
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    (void)::sigaction(sig, &deflt, nullptr);
  }
  // A process group of its own, so a kill reaches whatever the tool starts in turn.
  if (::setpgid(0, 0) != 0) fail_in_child(setup.report_fd, errno);
  // The tool dies with us, also when we are killed without a chance to clean up. If we died
  // before the request took hold, the tool has been handed to another parent: stop here.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(setup.report_fd, errno);
  if (::getppid() != setup.parent) ::_exit(127);
  // Before the exec, so that the tool's threads are made at it too. Best effort: a tool at our
  // own priority only competes more.
  if (setup.niceness > 0) (void)::setpriority(PRIO_PROCESS, 0, setup.niceness);
  if (::dup2(setup.stdin_fd, 0) < 0 || ::dup2(setup.stdout_fd, 1) < 0 ||
      ::dup2(setup.stderr_fd, 2) < 0) {
    fail_in_child(setup.report_fd, errno);
  }
  // Whatever another thread opened without close-on-exec stays out of the tool; the report
  // pipe is close-on-exec and must stay open until the exec, and the inherited descriptors
  // stay for the tool.
  unsigned first_closed = 3;
  for (std::size_t i = 0; i < setup.kept_count; ++i) {
    const auto kept = static_cast<unsigned>(setup.kept[i]);
    if (kept < first_closed) continue;
    if (kept > first_closed) (void)::syscall(SYS_close_range, first_closed, kept - 1, 0);
    first_closed = kept + 1;
  }
  (void)::syscall(SYS_close_range, first_closed, ~0U, 0);
  for (std::size_t i = 0; i < setup.inherited_count; ++i) {
    if (::fcntl(setup.inherited[i], F_SETFD, 0) != 0) fail_in_child(setup.report_fd, errno);
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(setup.program, setup.argv, setup.envp);
  fail_in_child(setup.report_fd, errno);
}

// Starts the child with every signal blocked in this thread, so that no handler of ours runs
// in the child before it has reset them. The pid, or -1 with errno set.
pid_t start_child(const ChildSetup& setup) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::vfork();
  if (pid == 0) exec_child(setup);
  const int saved = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return pid;
}

// Asks the kernel, without reaping, whether the process has ended. Errors count as ended: the
// reap that follows reports them.
bool has_ended(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      return info.si_pid != 0;
    }
    if (errno != EINTR) return true;
  }
}

// Without a pidfd: look again after a short, growing pause. Only reached on kernels before 5.3,
// and only once both output streams have ended, when the process is exiting anyway.
Task<bool> poll_for_exit(pid_t pid) {
  using namespace std::chrono_literals;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto delay = 1ms;
  while (!has_ended(pid)) {
    timer.expires_after(delay);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
    delay = std::min(delay * 2, std::chrono::milliseconds(100));
  }
  co_return true;
}

enum class WaitOutcome { ended, unavailable, cancelled };

// Waits for the pidfd to become readable, which it does once the process has ended.
Task<WaitOutcome> wait_pidfd(UniqueFd& fd) {
  asio::posix::stream_descriptor pidfd(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  pidfd.assign(fd.get(), ec);
  if (ec) co_return WaitOutcome::unavailable;
  fd.release();
  auto [wait_ec] = co_await pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                                             asio::as_tuple(asio::use_awaitable));
  if (!wait_ec) co_return WaitOutcome::ended;
  co_return wait_ec == asio::error::operation_aborted ? WaitOutcome::cancelled
                                                      : WaitOutcome::unavailable;
}

}  // namespace

namespace detail {

ChildProcess::~ChildProcess() {
  // A run abandoned before its end (its executor shut down) leaves no zombie behind when the
  // process has ended by now; a still running one is left alone.
  if (!reaped) {
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);
  }
}

Status ChildProcess::kill() {
  std::lock_guard lock(mutex);
  if (reaped) return {};
  // The whole group: a helper the tool started must not keep its pipes (and the run) open. The
  // group's id is the unreaped leader's pid, so it cannot have been handed to anyone else. A
  // child that has not made its group yet is signalled alone.
  if (::kill(-pid, SIGKILL) != 0 && ::kill(pid, SIGKILL) != 0 && errno != ESRCH) {
    return AppError::io(std::error_code(errno, std::system_category()));
  }
  if (kill_notice.valid()) {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(kill_notice.get(), &one, sizeof one);
    (void)ignored;
  }
  return {};
}

bool ChildProcess::is_reaped() {
  std::lock_guard lock(mutex);
  return reaped;
}

Expected<ProcessEnd, ProcessError> ChildProcess::reap() {
  std::lock_guard lock(mutex);
  if (reaped) return ProcessError{"the process was already reaped"};
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  // Whatever happened, the pid is no longer ours to signal.
  reaped = true;
  if (got != pid) return os_error("waitpid", errno);
  if (WIFEXITED(status)) return ProcessEnd{WEXITSTATUS(status), std::nullopt};
  if (WIFSIGNALED(status)) return ProcessEnd{std::nullopt, WTERMSIG(status)};
  return ProcessEnd{};
}

}  // namespace detail

Expected<std::filesystem::path, ProcessError> resolve_executable(const std::filesystem::path& dir,
                                                                 const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return ProcessError{"'" + name + "' is not a program name"};
  }
  if (dir.empty()) return ProcessError{"the program's folder is unknown"};
  std::filesystem::path path = dir / name;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return os_error(path.string(), errno);
  if (!S_ISREG(info.st_mode)) return ProcessError{path.string() + ": not a regular file"};
  if (::access(path.c_str(), X_OK) != 0) return os_error(path.string(), errno);
  return path;
}

Expected<SpawnedProcess, ProcessError> spawn_process(const std::filesystem::path& executable,
                                                     const std::vector<std::string>& args) {
  return spawn_process(executable, args, {});
}

Expected<SpawnedProcess, ProcessError> spawn_process(const std::filesystem::path& executable,
                                                     const std::vector<std::string>& args,
                                                     const std::vector<int>& inherited_fds) {
  return spawn_process(executable, args, inherited_fds, GivenStreams{});
}

Expected<JoiningPipe, ProcessError> make_joining_pipe() {
  auto pipe = make_pipe();
  if (!pipe) return std::move(pipe).error();
  // Best effort: a smaller buffer only costs more switches between the two tools.
  constexpr int kJoiningPipeBytes = 1024 * 1024;
  (void)::fcntl(pipe->write.get(), F_SETPIPE_SZ, kJoiningPipeBytes);
  return JoiningPipe{std::move(pipe->read), std::move(pipe->write)};
}

namespace {

// The descriptors a child is handed must be ours, open, and above the standard three.
std::optional<ProcessError> refused_handed_fds(const std::vector<int>& inherited_fds,
                                               GivenStreams given) {
  std::vector<int> handed = inherited_fds;
  for (const int fd : {given.stdin_fd, given.stdout_fd}) {
    if (fd != -1) handed.push_back(fd);
  }
  for (const int fd : handed) {
    if (fd <= 2 || ::fcntl(fd, F_GETFD) < 0) {
      return ProcessError{"descriptor " + std::to_string(fd) + " cannot be handed on"};
    }
  }
  return std::nullopt;
}

// A pipe of the child's own, unless the stream was given (then both ends stay invalid).
Expected<Pipe, ProcessError> own_pipe_unless_given(int given_fd) {
  if (given_fd != -1) return Pipe{};
  return make_pipe();
}

}  // namespace

Expected<SpawnedProcess, ProcessError> spawn_process(const std::filesystem::path& executable,
                                                     const std::vector<std::string>& args,
                                                     const std::vector<int>& inherited_fds,
                                                     GivenStreams given, int niceness) {
  if (auto refused = refused_handed_fds(inherited_fds, given)) return std::move(*refused);
  auto made_in = own_pipe_unless_given(given.stdin_fd);
  if (!made_in) return std::move(made_in).error();
  Pipe in = std::move(*made_in);
  auto made_out = own_pipe_unless_given(given.stdout_fd);
  if (!made_out) return std::move(made_out).error();
  Pipe out = std::move(*made_out);
  auto err = make_pipe();
  if (!err) return std::move(err).error();

  auto report = make_pipe();
  if (!report) return std::move(report).error();

  std::string program = executable.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(program.data());
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  ChildSetup setup;
  setup.program = program.c_str();
  setup.argv = argv.data();
  setup.envp = environ;
  setup.stdin_fd = given.stdin_fd != -1 ? given.stdin_fd : in.read.get();
  setup.stdout_fd = given.stdout_fd != -1 ? given.stdout_fd : out.write.get();
  setup.stderr_fd = err->write.get();
  setup.report_fd = report->write.get();
  setup.parent = ::getpid();
  setup.niceness = niceness;
  std::vector<int> kept = inherited_fds;
  kept.push_back(setup.report_fd);
  std::sort(kept.begin(), kept.end());
  setup.inherited = inherited_fds.data();
  setup.inherited_count = inherited_fds.size();
  setup.kept = kept.data();
  setup.kept_count = kept.size();
  const pid_t pid = start_child(setup);
  if (pid < 0) return os_error("vfork", errno);
  report->write.reset();
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report->read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    // The exec failed; the child has exited (or is about to).
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ProcessError{os_message(child_error)};
  }

  SpawnedProcess spawned;
  spawned.process = std::make_shared<detail::ChildProcess>(pid);
  spawned.stdin_write = std::move(in.write);
  spawned.stdout_read = std::move(out.read);
  spawned.stderr_read = std::move(err->read);
  spawned.pidfd = open_pidfd(pid);
  spawned.process->kill_notice = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // The child's ends are closed when the pipes go out of scope, so our reads see the end of
  // each stream once the tool (and anything it passed them to) has closed them.
  if ((spawned.stdout_read.valid() && !set_non_blocking(spawned.stdout_read.get())) ||
      !set_non_blocking(spawned.stderr_read.get())) {
    int saved = errno;
    (void)spawned.process->kill();
    (void)spawned.process->reap();
    return os_error("fcntl", saved);
  }
  return spawned;
}

Task<Expected<ProcessEnd, ProcessError>> wait_for_exit(SpawnedProcess& spawned) {
  auto outcome = WaitOutcome::unavailable;
  if (spawned.pidfd.valid()) outcome = co_await wait_pidfd(spawned.pidfd);
  if (outcome == WaitOutcome::unavailable) {
    outcome =
        co_await poll_for_exit(spawned.process->pid) ? WaitOutcome::ended : WaitOutcome::cancelled;
  }
  if (outcome == WaitOutcome::cancelled) {
    // Cancelled: do not leave the tool running unobserved, nor wait here for a killed process
    // that may be stuck in a file-system call; the reaper collects it when it ends.
    (void)spawned.process->kill();
    hand_to_reaper(spawned.process);
    co_return ProcessError{"the wait for the process was cancelled"};
  }
  co_return spawned.process->reap();
}

namespace {

// The processes handed to the reaper, looked at by one background thread. Never destroyed: the
// thread may still be waiting while the program exits.
struct Reaper {
  std::mutex mutex;
  std::condition_variable added;
  std::vector<std::shared_ptr<detail::ChildProcess>> waiting;
  bool thread_started = false;
};

Reaper& reaper() {
  static auto* instance = new Reaper();
  return *instance;
}

// Looks at every waiting process a few times a second and reaps those that have ended; sleeps
// while there are none. A process stuck for good costs one look per round, nothing more.
[[noreturn]] void reaper_loop() {
  constexpr auto kRound = std::chrono::milliseconds(100);
  Reaper& state = reaper();
  std::vector<std::shared_ptr<detail::ChildProcess>> ended;
  for (;;) {
    {
      std::unique_lock lock(state.mutex);
      state.added.wait(lock, [&] { return !state.waiting.empty(); });
      auto still = std::partition(state.waiting.begin(), state.waiting.end(),
                                  [](const auto& process) { return !has_ended(process->pid); });
      ended.assign(std::make_move_iterator(still), std::make_move_iterator(state.waiting.end()));
      state.waiting.erase(still, state.waiting.end());
    }
    // Outside the reaper's lock: a reap takes the process's own lock.
    for (auto& process : ended) (void)process->reap();
    ended.clear();
    std::this_thread::sleep_for(kRound);
  }
}

}  // namespace

void hand_to_reaper(std::shared_ptr<detail::ChildProcess> process) {
  if (!process || process->is_reaped()) return;
  if (has_ended(process->pid)) {
    (void)process->reap();
    return;
  }
  Reaper& state = reaper();
  std::lock_guard lock(state.mutex);
  state.waiting.push_back(std::move(process));
  if (!state.thread_started) {
    try {
      std::thread(reaper_loop).detach();
      state.thread_started = true;
    } catch (const std::system_error&) {
      // No thread to be had now: the next hand-over tries again; until then the process stays
      // in the list (a zombie at worst once it ends).
    }
  }
  state.added.notify_one();
}

}  // namespace qdrc
