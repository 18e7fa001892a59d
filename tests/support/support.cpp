/*
 * Gives tests scratch folders, child processes with captured output, and media made and measured
 * by ffmpeg. The media helpers all go through run_command, which blocks until the child has closed
 * its output and exited, then hands back both streams and the exit code. A failed ffmpeg run in
 * make_media is recorded as a test failure, whereas the probing and measuring helpers leave the
 * caller to judge what they return.
 */
#include "support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace qdrc::test {

// The last check after the deadline counts a condition that came true during the final sleep, and
// gives a zero timeout one try.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// Signal 0 only tests for existence, so an exited child that nobody has waited for still counts as
// alive. The guard matters because kill takes 0 and negative pids as process groups.
bool process_alive(int pid) {
  return pid > 0 && ::kill(pid, 0) == 0;
}

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = base / ("qdrc-test-" + std::to_string(rd()) + std::to_string(::getpid()));
    std::error_code ec;
    // True only if this call made the folder, so a name already taken leads to another draw.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have made something read-only; make it writable again so it can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // The iteration leaves out the root itself, which must be writable too before its entries can be
  // removed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

CommandResult run_command(const std::vector<std::string>& argv) {
  CommandResult result;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends out of the child, except for the copies that dup2 places on
  // 1 and 2.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc == 0) {
    std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open_count = 2;
    char buf[65536];
    // Both pipes are drained together, since a child blocked on a full stderr pipe would never
    // finish its stdout.
    while (open_count > 0) {
      if (::poll(fds.data(), fds.size(), -1) < 0) break;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else {
          // poll skips negative descriptors, so a finished stream no longer wakes the loop.
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal leaves exit_code at its initial value.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  } else {
    result.err = "cannot start " + argv[0];
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  return result;
}

bool make_media(const std::vector<std::string>& ffmpeg_args) {
  std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), ffmpeg_args.begin(), ffmpeg_args.end());
  auto r = run_command(argv);
  if (r.exit_code != 0) {
    ADD_FAILURE() << "ffmpeg failed (" << r.exit_code << "): " << r.err;
    return false;
  }
  return true;
}

std::filesystem::path sidecar_dir() {
  return QDRC_BIN_DIR;
}

std::filesystem::path write_fake_tool(const std::filesystem::path& dir, const std::string& name,
                                      const std::string& body) {
  auto file = dir / name;
  write_file(file, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  return file;
}

std::string ffprobe_json(const std::filesystem::path& file) {
  return run_command({"ffprobe", "-v", "quiet", "-print_format", "json", "-show_format",
                      "-show_streams", file.string()})
      .out;
}

// Returns NaN when no summary is found. Otherwise strtod skips the blanks after "I:" and stops at
// the unit, so "I:         -23.0 LUFS" gives -23.0.
double measure_lufs(const std::filesystem::path& file) {
  auto r = run_command({"ffmpeg", "-hide_banner", "-nostdin", "-i", file.string(), "-map", "0:a:0",
                        "-af", "ebur128", "-f", "null", "-"});
  // The summary at the end: "Integrated loudness:\n    I:         -23.0 LUFS"
  auto pos = r.err.rfind("Integrated loudness:");
  if (pos == std::string::npos) return std::nan("");
  pos = r.err.find("I:", pos);
  if (pos == std::string::npos) return std::nan("");
  return std::strtod(r.err.c_str() + pos + 2, nullptr);
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace qdrc::test
