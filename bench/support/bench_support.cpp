/*
 * Runs a child process with its three standard streams on pipes, and turns samples and clocks into
 * benchmark figures. A run creates the pipes, spawns, drops the child's ends, drains both outputs
 * and then reaps; the shorter overload passes a buffer of its own for standard output. The
 * statistics sort their own copy of the samples, so callers keep their order.
 */
#include "bench_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

extern char** environ;

namespace qdrc::bench {

int run_direct(const std::vector<std::string>& argv, std::string& out, std::string& err) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC)) {
    return -1;
  }
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // The duplicates at 0, 1 and 2 survive the exec, while the close-on-exec originals do not, so
  // the child keeps no spare write end that would hold back end-of-file.
  posix_spawn_file_actions_adddup2(&files, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&files, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&files, err_pipe[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, args[0], &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) return -1;

  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_streams = 2;
  char buffer[64 * 1024];
  // Both outputs are polled together: reading one to its end first could hang once the child fills
  // the other pipe.
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips a negative descriptor, so a finished stream drops out while the other goes
        // on.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(in_pipe[1]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_direct(const std::vector<std::string>& argv, std::string& err) {
  std::string out;
  return run_direct(argv, out, err);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  // Adding 0.5 before truncation rounds to the nearest index: 10 values at p = 0.95 give 8.55 +
  // 0.5 = 9.05, so index 9.
  std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace qdrc::bench
