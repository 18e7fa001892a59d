#include "ffmpeg/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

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
  int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  ::close(fd);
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

// posix_spawn's file actions and attributes, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    files_ok_ = ::posix_spawn_file_actions_init(&files_) == 0;
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (files_ok_) ::posix_spawn_file_actions_destroy(&files_);
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 or the error number.
  int prepare(int stdin_fd, int stdout_fd, int stderr_fd) {
    if (!files_ok_ || !attr_ok_) return ENOMEM;
    if (int rc = ::posix_spawn_file_actions_adddup2(&files_, stdin_fd, 0)) return rc;
    if (int rc = ::posix_spawn_file_actions_adddup2(&files_, stdout_fd, 1)) return rc;
    if (int rc = ::posix_spawn_file_actions_adddup2(&files_, stderr_fd, 2)) return rc;
    // Whatever another thread opened without close-on-exec stays out of the tool.
    if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&files_, 3)) return rc;

    // The tool starts with no blocked signals and with default dispositions for the signals a
    // host program commonly ignores (an ignored SIGPIPE would otherwise be inherited).
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
    if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults)) return rc;
    return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* files() const { return &files_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t files_;
  posix_spawnattr_t attr_;
  bool files_ok_ = false;
  bool attr_ok_ = false;
};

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

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  return std::exchange(fd_, -1);
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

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
  if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) {
    return AppError::io(std::error_code(errno, std::system_category()));
  }
  return {};
}

Expected<std::optional<int>, ProcessError> ChildProcess::reap() {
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
  if (WIFEXITED(status)) return std::optional<int>(WEXITSTATUS(status));
  return std::optional<int>();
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
  auto in = make_pipe();
  if (!in) return std::move(in).error();
  auto out = make_pipe();
  if (!out) return std::move(out).error();
  auto err = make_pipe();
  if (!err) return std::move(err).error();

  SpawnSetup setup;
  if (int rc = setup.prepare(in->read.get(), out->write.get(), err->write.get())) {
    return ProcessError{os_message(rc)};
  }

  std::string program = executable.string();
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(program.data());
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), setup.files(), setup.attr(), argv.data(), environ);
  if (rc != 0) return ProcessError{os_message(rc)};

  SpawnedProcess spawned;
  spawned.process = std::make_shared<detail::ChildProcess>(pid);
  spawned.stdin_write = std::move(in->write);
  spawned.stdout_read = std::move(out->read);
  spawned.stderr_read = std::move(err->read);
  spawned.pidfd = open_pidfd(pid);
  // The child's ends are closed when the pipes go out of scope, so our reads see the end of
  // each stream once the tool (and anything it passed them to) has closed them.
  if (!set_non_blocking(spawned.stdout_read.get()) ||
      !set_non_blocking(spawned.stderr_read.get())) {
    int saved = errno;
    (void)spawned.process->kill();
    (void)spawned.process->reap();
    return os_error("fcntl", saved);
  }
  return spawned;
}

Task<Expected<std::optional<int>, ProcessError>> wait_for_exit(SpawnedProcess& spawned) {
  auto outcome = WaitOutcome::unavailable;
  if (spawned.pidfd.valid()) outcome = co_await wait_pidfd(spawned.pidfd);
  if (outcome == WaitOutcome::unavailable) {
    outcome =
        co_await poll_for_exit(spawned.process->pid) ? WaitOutcome::ended : WaitOutcome::cancelled;
  }
  if (outcome == WaitOutcome::cancelled) {
    // Cancelled: do not leave the tool running unobserved. A killed process ends at once, so
    // the reap below waits only for the kernel to tear it down.
    (void)spawned.process->kill();
  }
  co_return spawned.process->reap();
}

}  // namespace qdrc
