// Running the runner from a test thread: each run is a task on a real thread pool. Polling
// (eventually) and the runner's registered children come with it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "base/async/runtime.hpp"
#include "ffmpeg/runner.hpp"
#include "runner_children.hpp"
#include "support.hpp"

namespace qdrc::test {

// asio's future completion needs a default-constructible value, which Result is not.
using RunFuture = std::future<std::optional<Result<std::string>>>;

inline RunFuture start_run(asio::thread_pool& pool, FfmpegRunner& runner, std::string tool,
                           std::vector<std::string> args, RunOptions options = {}) {
  auto task = [](FfmpegRunner& r, std::string t, std::vector<std::string> a,
                 RunOptions o) -> Task<std::optional<Result<std::string>>> {
    co_return co_await run_media_tool(r, std::move(t), std::move(a), std::move(o));
  };
  return asio::co_spawn(pool.get_executor(),
                        task(runner, std::move(tool), std::move(args), std::move(options)),
                        asio::use_future);
}

inline Result<std::string> finish_run(RunFuture& future) {
  return *future.get();
}

inline Result<std::string> run_tool(asio::thread_pool& pool, FfmpegRunner& runner, std::string tool,
                                    std::vector<std::string> args, RunOptions options = {}) {
  RunFuture future = start_run(pool, runner, std::move(tool), std::move(args), std::move(options));
  return finish_run(future);
}

// The state letter of a process in /proc/<pid>/stat ('R', 'S', 'Z', ...); none when it is gone.
inline std::optional<char> process_state(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

// A process that exists and is not a zombie.
inline bool is_running(int pid) {
  const auto state = process_state(pid);
  return state && *state != 'Z';
}

// A process that has ended but was never reaped.
inline bool is_zombie(int pid) {
  const auto state = process_state(pid);
  return state && *state == 'Z';
}

// The process id a fake tool wrote into `file`; -1 while there is none.
inline int read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  int pid = -1;
  in >> pid;
  return pid;
}

// How many descriptors this process holds open.
inline std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Fake tools in a folder of their own (the runner's sidecar folder) and a second folder where
// their scripts leave what they tell the test, such as their pids.
class FakeToolsFixture : public ::testing::Test {
 protected:
  std::filesystem::path pid_file(const std::string& name) const { return data_dir.path() / name; }

  // A script line that leaves the shell's pid (the tool's, after exec) in a file.
  std::string note_pid(const std::string& name) const {
    return "echo $$ > '" + pid_file(name).string() + "'; ";
  }

  TempDir dir;
  TempDir data_dir;
  asio::thread_pool pool{4};
  FfmpegRunnerPtr runner = new_ffmpeg_runner(nullptr, dir.path());
};

// The display text of a failed run, or a marker text for a success.
inline std::string failure_text(const Result<std::string>& result) {
  return result.ok() ? "<success: " + result.value() + ">" : app_error_message(result.error());
}

// A script start that computes for a few seconds, however fast the machine, before the rest:
// work that shows on no pipe and in no log.
inline const std::string kSpin = "i=0; while [ $i -lt 6000000 ]; do i=$((i+1)); done; ";

// The stall watch as the stall tests set it: 1.5 s without a sign of work, within five minutes.
inline RunOptions stall_watch_options() {
  RunOptions options;
  options.stall_limit = std::chrono::milliseconds(1500);
  options.time_limit = std::chrono::minutes(5);
  return options;
}

// A run under stall_watch_options: stopped by the watch with its text, or finished with "done".
inline void expect_stall_outcome(const Result<std::string>& result, bool stopped) {
  if (stopped) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(app_error_message(result.error()),
              "FFmpeg error: ffmpeg made no progress for 1.5 seconds and was stopped");
  } else {
    ASSERT_TRUE(result.ok()) << failure_text(result);
    EXPECT_TRUE(result->starts_with("done\n")) << *result;
  }
}

// A run that failed with `message`, its cause a stage that exited with `exit_code`.
inline void expect_stage_exit(const Result<std::string>& result, const std::string& message,
                              int exit_code) {
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(app_error_message(result.error()), message);
  ASSERT_NE(result.error().tool_exit(), nullptr);
  EXPECT_EQ(result.error().tool_exit()->end, ToolEnd::exited);
  EXPECT_EQ(result.error().tool_exit()->exit_code, exit_code);
}

// The last tool of a run whose earlier stage fails, as a script.
struct LastToolCase {
  std::string what;
  std::string script;
};
inline const std::vector<LastToolCase> kLastToolsAfterAFailedStage = {
    // It would finish a file without the rest of the sound: it is stopped.
    {"a last tool still going", "cat > /dev/null; exec sleep 60"},
    // It made something of what it got, but that lacks the rest.
    {"a last tool that finished", "cat > /dev/null; echo 'written'"},
};

}  // namespace qdrc::test
