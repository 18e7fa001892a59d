/*
 * Runs a console program as a child over two pipes and matches its answer lines to the calls that
 * were sent. The constructor spawns the child and starts a reader thread; read_loop cuts the
 * output into lines, and take_line files them under mutex_ and wakes the waiters on changed_.
 * Writing uses write_mutex_ instead, which also guards stdin_fd_. close_and_wait, kill_now and
 * signal_and_wait record exit_code_ once they have reaped the child, so that its process id is not
 * signalled or waited for again.
 */
#include "client.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qdrc::test {

std::filesystem::path ipc_console_path() {
  return QDRC_IPC_CONSOLE;
}

std::vector<std::string> unprivileged_launcher() {
  if (::geteuid() != 0) return {};
  return {"setpriv", "--bounding-set", "-dac_override,-dac_read_search,-fowner"};
}

namespace {

// The environment of the child: ours with XDG_DATA_HOME replaced.
std::vector<std::string> child_environment(const std::filesystem::path& data_home) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Left out so that the child finds one value only: with two entries of the same name, the
    // older one could win.
    if (std::string_view(*entry).starts_with("XDG_DATA_HOME=")) continue;
    env.emplace_back(*entry);
  }
  env.push_back("XDG_DATA_HOME=" + data_home.string());
  return env;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the console is gone; its answers will be missing
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

ConsoleClient::ConsoleClient(ConsoleOptions options) : keep_lines_(options.keep_lines) {
  // Holds for the whole process: writing to a console that has exited then fails with EPIPE, which
  // write_all handles, instead of ending the caller.
  std::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec keeps the child from holding the parent's ends; with its own copy of in_pipe[1]
  // open it would never see the end of its input. The copies made by dup2 below do not carry the
  // flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  std::string stderr_file = options.stderr_file.string();
  if (!stderr_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  std::string working_dir = options.working_dir.string();
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

  std::vector<std::string> args = options.launcher;
  args.push_back(options.program.string());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away before the spawn;
  // envp depends on env in the same way.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(options.data_home);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  // A spawned child has its own copies of its pipe ends by now. The parent must close out_pipe[1],
  // or read_loop would never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return;
  }
  pid_ = pid;
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  reader_ = std::thread([this] { read_loop(); });
}

ConsoleClient::~ConsoleClient() {
  // Closing the input lets the console end, which ends its output and so the reader; stdout_fd_ is
  // closed only after the join because read_loop reads from it.
  if (pid_ > 0 && !exit_code_) close_and_wait(std::chrono::minutes(1));
  if (reader_.joinable()) reader_.join();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

long ConsoleClient::send(const std::string& cmd, const nlohmann::json& args) {
  long id;
  {
    std::lock_guard lock(mutex_);
    id = ++next_id_;
  }
  nlohmann::json line = {{"id", id}, {"cmd", cmd}, {"args", args}};
  // mutex_ is released before the write: with a full pipe the write blocks, and the reader needs
  // mutex_ to keep draining the output the console may be stuck on.
  send_line(line.dump());
  return id;
}

void ConsoleClient::send_line(const std::string& line) {
  std::lock_guard lock(write_mutex_);
  if (stdin_fd_ < 0) return;
  write_all(stdin_fd_, line + "\n");
}

std::optional<ConsoleReply> ConsoleClient::wait(long id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  bool found =
      changed_.wait_for(lock, timeout, [&] { return replies_.contains(id) || output_closed_; });
  // An answer that came before the output closed still counts. Extracting it means that a second
  // wait for the same id finds nothing.
  if (!found || !replies_.contains(id)) return std::nullopt;
  auto node = replies_.extract(id);
  return std::move(node.mapped());
}

ConsoleReply ConsoleClient::call(const std::string& cmd, const nlohmann::json& args,
                                 std::chrono::milliseconds timeout) {
  auto reply = wait(send(cmd, args), timeout);
  if (!reply) return ConsoleReply{false, "timed out"};
  return *reply;
}

// match runs with mutex_ held, so it must not call methods of this client that lock it. seen
// survives the wake-ups, so one call tests a payload at most once; payloads stay in events_, and a
// later call can find the same one again.
std::optional<nlohmann::json> ConsoleClient::wait_event(
    const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::size_t seen = 0;
  std::optional<nlohmann::json> found;
  auto scan = [&] {
    for (; seen < events_.size(); ++seen) {
      if (match(events_[seen])) {
        found = events_[seen];
        return true;
      }
    }
    return output_closed_;
  };
  changed_.wait_for(lock, timeout, scan);
  return found;
}

std::vector<nlohmann::json> ConsoleClient::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<long> ConsoleClient::answer_order() const {
  std::lock_guard lock(mutex_);
  return order_;
}

std::vector<std::string> ConsoleClient::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> ConsoleClient::malformed_lines() const {
  std::lock_guard lock(mutex_);
  return malformed_;
}

int ConsoleClient::close_and_wait(std::chrono::milliseconds timeout) {
  if (exit_code_) return *exit_code_;
  {
    std::lock_guard lock(write_mutex_);
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) {
      exit_code_ = -1;
      return -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      exit_code_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The reader may not have taken the last lines yet (on a busy machine it can run well after
  // the exit); callers read lines() next, so the end of the output is waited for too.
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return output_closed_; });
  return *exit_code_;
}

void ConsoleClient::kill_now() {
  if (pid_ <= 0 || exit_code_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // The child is reaped and its id may be reused; with exit_code_ set, later calls neither signal
  // it nor wait for it.
  exit_code_ = -1;
  std::lock_guard lock(write_mutex_);
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

std::optional<ConsoleClient::Ending> ConsoleClient::signal_and_wait(
    int signal, std::chrono::milliseconds timeout) {
  if (pid_ <= 0 || exit_code_) return std::nullopt;
  if (::kill(pid_, signal) != 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_now();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  {
    std::lock_guard lock(write_mutex_);
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  Ending ending;
  if (WIFEXITED(status)) ending.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
  return ending;
}

void ConsoleClient::read_loop() {
  std::string pending;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Only the new bytes can hold the next line end; a long line is not searched again.
    std::size_t scan = pending.size();
    pending.append(buffer, static_cast<std::size_t>(n));
    const auto received = std::chrono::steady_clock::now();
    std::size_t start = 0;
    // With "ab" pending and "c", a line feed and "d" read, the search starts at 2, finds the line
    // end at 3 and takes "abc"; start becomes 4 and the erase leaves "d".
    for (std::size_t end; (end = pending.find('\n', scan)) != std::string::npos;) {
      take_line(pending.substr(start, end - start), received);
      start = scan = end + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) take_line(pending, std::chrono::steady_clock::now());
  std::lock_guard lock(mutex_);
  output_closed_ = true;
  changed_.notify_all();
}

void ConsoleClient::take_line(std::string line, std::chrono::steady_clock::time_point received) {
  // Parsed before locking, so a large answer does not hold up other threads. Exceptions are off:
  // bad JSON gives a discarded value, which is not an object and ends up in malformed_.
  auto value = nlohmann::json::parse(line, nullptr, false);
  std::lock_guard lock(mutex_);
  if (keep_lines_) lines_.push_back(line);
  bool understood = false;
  if (value.is_object()) {
    auto id = value.find("id");
    auto ok = value.find("ok");
    auto err = value.find("err");
    auto event = value.find("event");
    auto payload = value.find("payload");
    // Comparing the two tests with != accepts exactly one of ok and err; the size check refuses
    // extra members.
    if (id != value.end() && (ok != value.end()) != (err != value.end()) && value.size() == 2) {
      // An id that is not an integer, such as null, is filed under 0, which send does not use
      // because its ids start at 1.
      long key = id->is_number_integer() ? id->get<long>() : 0;
      bool is_ok = ok != value.end();
      replies_[key] = ConsoleReply{is_ok, is_ok ? std::move(*ok) : std::move(*err), received};
      order_.push_back(key);
      understood = true;
    } else if (event != value.end() && payload != value.end() && value.size() == 2) {
      events_.push_back(*payload);
      understood = true;
    }
  }
  if (!understood) malformed_.push_back(line);
  changed_.notify_all();
}

}  // namespace qdrc::test
