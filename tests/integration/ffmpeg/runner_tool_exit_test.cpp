// How a failed run ended, as the data its error carries: each end the runner tells apart, made
// by fake tools through the real runner, and the failures that come before any start, which
// carry none.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg/runner.hpp"
#include "runner_test_helpers.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

using std::chrono::milliseconds;

// Each test writes a shell script as the fake ffmpeg, drives it through the real runner and reads
// the ToolExit that the failed result's error hands out. Such a record says how the tool ended,
// with the exit code, signal, limit and stderr text that fit that end; a null pointer means the
// error has no such record. Most scripts run to their end inside run(), while the cancel test
// starts its tool in the background so that it can kill it midway.
class ToolExitTest : public ::testing::Test {
 protected:
  // Replaces the fake ffmpeg on each call, so one test can put several scripts through the same
  // runner.
  Result<std::string> run(const std::string& script, RunOptions options = {},
                          std::vector<std::string> args = {}) {
    test::write_fake_tool(dir.path(), "ffmpeg", script);
    return test::run_tool(pool, *runner, "ffmpeg", std::move(args), std::move(options));
  }

  test::TempDir dir;  // the sidecar folder
  asio::thread_pool pool{4};
  // Members are built in the order they are declared, so dir must stay above runner, which needs
  // its path. They are destroyed in reverse, so the folder outlives both the runner and the pool.
  FfmpegRunnerPtr runner = new_ffmpeg_runner(nullptr, dir.path());
};

// Assigns both fields outright, so a nullopt here replaces whatever RunOptions starts with.
RunOptions with_limits(std::optional<milliseconds> time_limit, std::optional<milliseconds> stall) {
  RunOptions options;
  options.time_limit = time_limit;
  options.stall_limit = stall;
  return options;
}

TEST_F(ToolExitTest, TheEndOfAFailedRunIsData) {
  struct Case {
    std::string what;
    std::string script;
    RunOptions options;
    ToolEnd end;
    std::optional<int> exit_code;
    std::optional<int> signal;
    std::optional<milliseconds> limit;
    std::string tool_text;
  };
  // In the limit cases, exec makes sleep take over the shell's process, so the kill hits the
  // sleeper itself. The stall case pairs 300 ms with a time limit of five minutes: only the stall
  // can fire, and the reported limit must be 300 ms. In the kill cases $$ is the script's own
  // shell, so the tool itself dies by the signal.
  const std::vector<Case> cases = {
      {"an exit code with a word",
       "printf 'bad input\\n' >&2; exit 3",
       {},
       ToolEnd::exited,
       3,
       std::nullopt,
       std::nullopt,
       "bad input\n"},
      {"a silent exit code", "exit 1", {}, ToolEnd::exited, 1, std::nullopt, std::nullopt, ""},
      {"a kill",
       "printf 'going\\n' >&2; kill -9 $$",
       {},
       ToolEnd::signalled,
       std::nullopt,
       SIGKILL,
       std::nullopt,
       "going\n"},
      {"a crash",
       "ulimit -c 0; kill -SEGV $$",
       {},
       ToolEnd::signalled,
       std::nullopt,
       SIGSEGV,
       std::nullopt,
       ""},
      {"the time limit", "exec sleep 60", with_limits(milliseconds(250), std::nullopt),
       ToolEnd::timed_out, std::nullopt, SIGKILL, milliseconds(250), ""},
      {"the stall limit", "exec sleep 60", with_limits(std::chrono::minutes(5), milliseconds(300)),
       ToolEnd::stalled, std::nullopt, SIGKILL, milliseconds(300), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = run(c.script, c.options);
    ASSERT_FALSE(result.ok());
    const ToolExit* exit = result.error().tool_exit();
    ASSERT_NE(exit, nullptr) << test::failure_text(result);
    EXPECT_EQ(exit->end, c.end);
    EXPECT_EQ(exit->exit_code, c.exit_code);
    // The message below dereferences the signal only when the check fails, which requires one to
    // be present.
    if (c.limit) {
      // A limit's kill is reaped within the grace on any machine but one that is starved for
      // longer than that; then the run does not wait for the status.
      EXPECT_TRUE(!exit->signal || exit->signal == c.signal) << *exit->signal;
    } else {
      EXPECT_EQ(exit->signal, c.signal);
    }
    EXPECT_EQ(exit->limit, c.limit);
    EXPECT_EQ(exit->tool_text, c.tool_text);
  }
}

TEST_F(ToolExitTest, ACancelIsAKill) {
  test::write_fake_tool(dir.path(), "ffmpeg", "exec sleep 60");
  RunOptions options;
  options.job_id = "job";
  auto future = test::start_run(pool, *runner, "ffmpeg", {}, std::move(options));
  // The kill finds its target through the job's registered process, so it has to wait until a pid
  // is registered.
  ASSERT_TRUE(test::eventually([&] { return test::registered_pid(*runner, "job") > 0; }));
  ASSERT_TRUE(runner->kill_job_children("job").ok());
  auto result = test::finish_run(future);
  ASSERT_FALSE(result.ok());
  const ToolExit* exit = result.error().tool_exit();
  ASSERT_NE(exit, nullptr) << test::failure_text(result);
  // A cancel has no end of its own: it reads like a SIGKILL from elsewhere.
  EXPECT_EQ(exit->end, ToolEnd::signalled);
  EXPECT_EQ(exit->signal, SIGKILL);
  EXPECT_EQ(exit->exit_code, std::nullopt);
}

TEST_F(ToolExitTest, ALostStatusIsSaidSo) {
  // With SIGCHLD ignored the kernel reaps the tool itself, and its status is gone.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // The disposition belongs to the whole process, so it is put back right after the run, before an
  // ASSERT can leave the test and let later tests lose their statuses too.
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved), 0);
  auto result = run("exit 4");
  ::sigaction(SIGCHLD, &saved, nullptr);
  ASSERT_FALSE(result.ok());
  const ToolExit* exit = result.error().tool_exit();
  ASSERT_NE(exit, nullptr) << test::failure_text(result);
  EXPECT_EQ(exit->end, ToolEnd::lost);
  EXPECT_EQ(exit->exit_code, std::nullopt);
  EXPECT_EQ(exit->signal, std::nullopt);
}

TEST_F(ToolExitTest, FailuresWithoutAToolEndCarryNone) {
  RunOptions small_answer;
  small_answer.whole_stdout_limit = 4;
  struct Case {
    std::string what;
    Result<std::string> result;
  };
  // Both runs happen while this array is initialised. The second does start the tool, which prints
  // 8 bytes against a limit of 4, and its error must still carry no ToolExit.
  Case cases[] = {
      {"a denied argument", run("exit 0", {}, {"-f", "lavfi"})},
      {"an answer too large", run("printf 'too long'", small_answer)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.result.ok());
    EXPECT_EQ(c.result.error().tool_exit(), nullptr);
  }
  auto missing = test::run_tool(pool, *runner, "ffprobe", {});  // not in the sidecar folder
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().tool_exit(), nullptr);
  // Shows that the same runner and folder can succeed, so the failures above come from their own
  // inputs.
  EXPECT_TRUE(run("exit 0").ok());
}

}  // namespace
}  // namespace qdrc
