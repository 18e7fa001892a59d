/*
 * Runs a Python HTTPS server as a child process for as long as the object lives, and builds
 * addresses on the loopback interface for it. The constructor starts the script with pipes on its
 * standard input and output and reads the port from its first line. The destructor closes the
 * input pipe, ends the process and collects it.
 */
#include "loopback_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace qdrc::test {

LoopbackHttpsServer::LoopbackHttpsServer(const std::filesystem::path& root,
                                         const std::filesystem::path& cert_dir,
                                         const std::string& name) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates on 0 and 1 stay open in the child, while the pipe ends themselves are closed on
  // exec by O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string script = QDRC_UPDATER_TEST_SERVER;
  const std::string cert = (cert_dir / (name + ".pem")).string();
  const std::string key = (cert_dir / (name + ".key")).string();
  const std::string root_text = root.string();
  // The array only points into the strings above, so they have to live until the spawn has
  // returned.
  std::vector<const char*> argv = {
      "/usr/bin/python3", script.c_str(),    "--cert",     cert.c_str(), "--key", key.c_str(),
      "--root",           root_text.c_str(), "--lifetime", "120",        nullptr};
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr,
                                    const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd_ = in[1];
  if (spawned != 0) {
    pid_ = -1;
    ::close(out[0]);
    return;
  }
  // The first line is "PORT <n>"; wait for it at most 20 s.
  std::string line;
  pollfd pfd{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, 20000) > 0) {
    char buffer[64];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    // A read may deliver only part of the line, so the pieces are gathered until a newline
    // arrives.
    line.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Waiting after the signal reaps the child, which would otherwise remain as a zombie.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string LoopbackHttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

}  // namespace qdrc::test
