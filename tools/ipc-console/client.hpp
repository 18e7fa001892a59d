// A client of qdrc-ipc-console for tests and benchmarks: starts the console as a child process
// with pipes, sends calls as JSON lines and collects the answer and event lines.
//
// One reader thread splits the console's standard output into lines; every method may be called
// from any thread. Waits take a time-out so that a hung console fails a test instead of
// stopping the suite.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace qdrc::test {

// The console program of this build.
std::filesystem::path ipc_console_path();

struct ConsoleOptions {
  std::filesystem::path program = ipc_console_path();
  // XDG_DATA_HOME of the console (its local data folder lies below); required.
  std::filesystem::path data_home;
  // The console's working directory; empty: the caller's.
  std::filesystem::path working_dir;
  // Where the console's standard error goes; empty: inherited.
  std::filesystem::path stderr_file;
  // Programs and arguments put before the console's path (looked up on PATH), e.g. a setpriv
  // that drops capabilities so that permission modes count even for root.
  std::vector<std::string> launcher;
  // Keep every output line for lines(); a benchmark making thousands of large calls turns it
  // off.
  bool keep_lines = true;
};

// The launcher that makes file-permission modes count for the console: when running as root,
// setpriv without CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER; otherwise nothing.
std::vector<std::string> unprivileged_launcher();

// One answer: ok with the result, or err with the rejection value.
struct ConsoleReply {
  bool ok = false;
  nlohmann::json value;
  // When the reader had the whole answer line, before parsing it.
  std::chrono::steady_clock::time_point received{};
};

class ConsoleClient {
 public:
  explicit ConsoleClient(ConsoleOptions options);
  // Closes standard input and waits for the console to exit (killing it after 60 s).
  ~ConsoleClient();
  ConsoleClient(const ConsoleClient&) = delete;
  ConsoleClient& operator=(const ConsoleClient&) = delete;

  bool started() const { return pid_ > 0; }

  // Sends {"id": n, "cmd": cmd, "args": args} and returns n (1, 2, 3, ...).
  long send(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());
  // Sends one line as it is (a newline is added).
  void send_line(const std::string& line);

  // The answer to call `id`, or none after `timeout`. The answer is handed out once.
  std::optional<ConsoleReply> wait(long id,
                                   std::chrono::milliseconds timeout = std::chrono::minutes(3));
  // send, then wait. A time-out gives err with the value "timed out".
  ConsoleReply call(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                    std::chrono::milliseconds timeout = std::chrono::minutes(3));

  // Waits until an event payload satisfies `match` (events seen earlier count); returns it.
  std::optional<nlohmann::json> wait_event(
      const std::function<bool(const nlohmann::json& payload)>& match,
      std::chrono::milliseconds timeout = std::chrono::minutes(3));

  // Every "job-progress" payload so far, in arrival order.
  std::vector<nlohmann::json> events() const;
  // The ids of the answers so far, in arrival order.
  std::vector<long> answer_order() const;
  // Every line of standard output so far, as received.
  std::vector<std::string> lines() const;
  // Lines that were not JSON objects of the three shapes.
  std::vector<std::string> malformed_lines() const;

  // Closes standard input and waits for the exit and the end of its output; the exit code, or
  // -1 after `timeout` (the console is then killed) or when it died from a signal.
  int close_and_wait(std::chrono::milliseconds timeout = std::chrono::minutes(1));

  // Kills the console with SIGKILL (a crash: nothing of it runs any more) and reaps it.
  void kill_now();

  // How the console ended: the code it exited with, or the signal that ended it.
  struct Ending {
    std::optional<int> exit_code;
    int signal = 0;
  };
  // Sends `signal` (its standard input stays open, as when a desktop session ends) and waits
  // for the end; none after `timeout` (the console is then killed).
  std::optional<Ending> signal_and_wait(
      int signal, std::chrono::milliseconds timeout = std::chrono::minutes(1));
  // The console's process id (-1 when it did not start).
  int pid() const { return pid_; }

 private:
  void read_loop();
  void take_line(std::string line, std::chrono::steady_clock::time_point received);

  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::optional<int> exit_code_;
  long next_id_ = 0;
  std::mutex write_mutex_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<long, ConsoleReply> replies_;
  std::vector<long> order_;
  std::vector<nlohmann::json> events_;
  std::vector<std::string> lines_;
  std::vector<std::string> malformed_;
  bool output_closed_ = false;
  bool keep_lines_ = true;
  std::thread reader_;
};

}  // namespace qdrc::test
