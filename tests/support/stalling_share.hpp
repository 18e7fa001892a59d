// The stalling FUSE share (stalling_share.py beside this file) mounted for one test: a mirror of
// a folder (read-only unless asked to be writable) whose reads and metadata queries can be made to
// go unanswered, as on a network share whose server went away. A tool reading from it then waits in
// the kernel and, once killed, cannot end until the share answers.
//
// Needs /dev/fuse, the right to mount (root in the test sandbox) and Debian's python3-fusepy;
// where any is missing, mounted() is false and skip_reason() says why.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

extern char** environ;

namespace qdrc::test {

class StallingShare {
 public:
  enum class Mode { ReadOnly, Writable };

  explicit StallingShare(Mode mode = Mode::ReadOnly) {
    for (const auto& folder : {backing(), mount(), control()}) {
      std::filesystem::create_directories(folder);
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      reason_ = "/dev/fuse is missing or not usable here";
      return;
    }
    const std::string script = std::string(QDRC_TEST_SUPPORT_DIR) + "/stalling_share.py";
    std::vector<std::string> args = {"/usr/bin/python3", script, backing().string(),
                                     mount().string(), control().string()};
    if (mode == Mode::Writable) args.push_back("--writable");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (control() / "server.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&server_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      server_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (server_ < 0) {
      reason_ = "the stalling share's server could not be started";
      return;
    }
    const bool up =
        eventually([&] { return is_mounted() || !server_alive(); }, std::chrono::seconds(20));
    if (!up || !is_mounted()) {
      reason_ = "the stalling share could not be mounted here: " + read_file(log);
    }
  }

  ~StallingShare() {
    release();
    if (server_ > 0) {
      // Ending the server aborts whatever the kernel still waits for on the mount.
      ::kill(server_, SIGKILL);
      int status = 0;
      ::waitpid(server_, &status, 0);
    }
    ::umount2(mount().c_str(), MNT_DETACH);
  }
  StallingShare(const StallingShare&) = delete;
  StallingShare& operator=(const StallingShare&) = delete;

  bool mounted() const { return reason_.empty(); }
  const std::string& skip_reason() const { return reason_; }

  std::filesystem::path backing() const { return dir_.path() / "backing"; }
  std::filesystem::path mount() const { return dir_.path() / "share"; }
  std::filesystem::path control() const { return dir_.path() / "control"; }

  // From now on, reads by processes whose command line holds `text` (every read when empty)
  // and metadata queries of names beginning with "stalled-" go unanswered.
  void hold(const std::string& text = "") {
    write_file(control() / "held", "");
    write_file(control() / "hold", text);
  }
  // From now on (a writable share only), removals of files and listings of folders go
  // unanswered too.
  void hold_removals() { write_file(control() / "hold-removals", ""); }
  // Answers everything held and everything after.
  void release() {
    std::error_code ignored;
    std::filesystem::remove(control() / "hold", ignored);
    std::filesystem::remove(control() / "hold-removals", ignored);
  }
  // Requests of `kind` ("read", "stat", "unlink" or "readdir") held so far.
  int held(std::string_view kind) const {
    std::ifstream in(control() / "held");
    int count = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(kind)) ++count;
    }
    return count;
  }
  bool wait_held(std::string_view kind, int count = 1,
                 std::chrono::milliseconds timeout = std::chrono::minutes(2)) const {
    return eventually([&] { return held(kind) >= count; }, timeout);
  }

 private:
  bool server_alive() const {
    int status = 0;
    return ::waitpid(server_, &status, WNOHANG) == 0;
  }
  bool is_mounted() const {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 5 && fields >> field; ++i) {
      }
      if (field == mount().string()) return true;
    }
    return false;
  }

  TempDir dir_;
  pid_t server_ = -1;
  std::string reason_;
};

// Answers everything the share holds when it goes. Declared after the program's session, it
// goes first: a test that fails while the share is held still lets that program end.
class ReleasedAtEnd {
 public:
  explicit ReleasedAtEnd(StallingShare& share) : share_(share) {}
  ~ReleasedAtEnd() { share_.release(); }
  ReleasedAtEnd(const ReleasedAtEnd&) = delete;
  ReleasedAtEnd& operator=(const ReleasedAtEnd&) = delete;

 private:
  StallingShare& share_;
};

}  // namespace qdrc::test
