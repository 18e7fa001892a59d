// Three tools joined by pipes (run_media_tool_chain) against small fake tools: what reaches the
// last one, which stage is the cause of a failure, cancel, the stall limit and what a run leaves
// behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "ffmpeg/runner.hpp"
#include "runner_test_helpers.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

using test::eventually;
using test::is_running;
using test::open_descriptors;
using test::read_pid;

using ChainFuture = test::RunFuture;

const char* const kNames[] = {"decoder", "middle", "ffmpeg"};

class ChainedRunTest : public test::FakeToolsFixture {
 protected:
  // The fake "decoder" feeds the fake "middle", which feeds the fake "ffmpeg", the last tool.
  void fake(const std::string& source, const std::string& middle, const std::string& sink) {
    // No pid of an earlier run may stand for one of these.
    for (const char* name : kNames) std::filesystem::remove(pid_file(name));
    test::write_fake_tool(dir.path(), "decoder", note_pid("decoder") + source);
    test::write_fake_tool(dir.path(), "middle", note_pid("middle") + middle);
    test::write_fake_tool(dir.path(), "ffmpeg", note_pid("ffmpeg") + sink);
  }

  ChainFuture start(RunOptions options = {}) {
    auto task = [](FfmpegRunner& r, RunOptions o) -> Task<std::optional<Result<std::string>>> {
      std::vector<PipedSource> stages(2);
      stages[0].tool = "decoder";
      stages[0].failure_lead = "Decoding the audio track failed";
      stages[1].tool = "middle";
      stages[1].failure_lead = "Processing the audio track failed";
      co_return co_await run_media_tool_chain(r, std::move(stages), "ffmpeg", {}, std::move(o));
    };
    return asio::co_spawn(pool.get_executor(), task(*runner, std::move(options)), asio::use_future);
  }

  Result<std::string> run(RunOptions options = {}) { return *start(std::move(options)).get(); }

  // Starts a chain whose decoder only waits, as `job_id`'s; true once every tool runs and the
  // job's pid is registered.
  bool start_held(const std::string& job_id, ChainFuture& chain) {
    fake("exec sleep 60", "exec cat", "exec cat");
    RunOptions options;
    options.job_id = job_id;
    chain = start(std::move(options));
    return eventually([&] { return all_started() && test::registered_pid(*runner, job_id) > 0; });
  }

  // A script line that waits until every tool has noted its pid: a stage that fails at once
  // could otherwise have the ones after it killed before they note theirs.
  std::string wait_for_all() const {
    std::string line = "while";
    for (const char* name : kNames) line += " [ ! -s '" + pid_file(name).string() + "' ] ||";
    return line + " false; do sleep 0.01; done; ";
  }

  bool all_started() const {
    for (const char* name : kNames) {
      if (read_pid(pid_file(name)) <= 0) return false;
    }
    return true;
  }

  // Every tool has ended and been reaped (by the run, or soon after by the reaper).
  void expect_none_left() const {
    for (const char* name : kNames) {
      const int pid = read_pid(pid_file(name));
      ASSERT_GT(pid, 0) << name;
      EXPECT_TRUE(eventually([&] { return !is_running(pid) && !test::is_zombie(pid); })) << name;
    }
  }
};

TEST_F(ChainedRunTest, EachStagesOutputReachesTheNextAndNothingIsLeftBehind) {
  fake("printf 'raw samples'; echo 'decoding' >&2", "tr a-z A-Z; echo 'processing' >&2",
       "sed 's/$/ (read)/'; echo; echo 'size=1kB time=00:00:01.00' >&2");
  // A first run makes whatever the pool keeps open for good (its reactor's descriptors).
  ASSERT_TRUE(run().ok());
  const std::size_t before = open_descriptors();
  auto result = run();
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  EXPECT_TRUE(result->starts_with("RAW SAMPLES (read)\n")) << *result;
  // Only the last tool's standard error is the answer's.
  EXPECT_EQ(result->find("decoding"), std::string::npos) << *result;
  EXPECT_EQ(result->find("processing"), std::string::npos) << *result;
  EXPECT_EQ(open_descriptors(), before);
  expect_none_left();
}

TEST_F(ChainedRunTest, NoOtherChildHoldsAnEndOfAPipe) {
  ChainFuture chain;
  ASSERT_TRUE(start_held("chain", chain));
  test::write_fake_tool(dir.path(), "lister", "ls /proc/self/fd | wc -l");
  auto listed = test::run_tool(pool, *runner, "lister", {});
  ASSERT_TRUE(listed.ok()) << test::failure_text(listed);
  // 0, 1, 2 and the descriptor ls opens on the folder it lists.
  EXPECT_EQ(std::stoi(*listed), 4) << *listed;
  ASSERT_TRUE(runner->kill_job_children("chain").ok());
  (void)chain.get();
}

TEST_F(ChainedRunTest, ACancelKillsEveryTool) {
  ChainFuture chain;
  ASSERT_TRUE(start_held("job", chain));
  EXPECT_EQ(test::registered_pid(*runner, "job"), read_pid(pid_file("ffmpeg")));
  auto killed = runner->kill_job_children("job");
  ASSERT_TRUE(killed.ok() && *killed);
  auto result = *chain.get();
  ASSERT_FALSE(result.ok());
  // The last tool's end is the run's: a cancel is no failure of a stage.
  EXPECT_TRUE(
      app_error_message(result.error()).starts_with("FFmpeg error: ffmpeg was stopped by signal"))
      << app_error_message(result.error());
  expect_none_left();
  EXPECT_EQ(test::registered_count(*runner), 0u);
}

TEST_F(ChainedRunTest, TheCancelCheckAfterTheStartKillsEveryTool) {
  fake("exec sleep 60", "exec cat", "exec cat");
  RunOptions options;
  options.cancel_requested = [] { return true; };
  auto result = run(std::move(options));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(
      app_error_message(result.error()).starts_with("FFmpeg error: ffmpeg was stopped by signal"))
      << app_error_message(result.error());
  ASSERT_TRUE(eventually([&] {
    for (const char* name : kNames) {
      const int pid = read_pid(pid_file(name));
      if (pid > 0 && is_running(pid)) return false;
    }
    return true;
  }));
}

TEST_F(ChainedRunTest, AFailingMiddleStageIsTheRunsCause) {
  // The decoder goes on writing into a pipe whose reader has gone, as FFmpeg does: no cause. Its
  // end can be seen before the middle stage's, whose kill then reaches a process that had
  // already failed by itself: still the cause.
  const std::string like_ffmpeg =
      "trap '' PIPE; cat /dev/zero 2> /dev/null || "
      "{ echo 'av_interleaved_write_frame(): Broken pipe' >&2; exit 1; }";
  const std::string fails = "printf 'part'; echo 'Error while filtering' >&2; exit 4";
  const struct {
    const char* what;
    std::string middle;
  } middles[] = {
      {"its end seen at once", fails},
      // A helper of its own holds its standard error open until the kill.
      {"its end seen after the decoder's", "(exec sleep 60 < /dev/null > /dev/null) & " + fails},
  };
  for (const auto& middle : middles) {
    for (const test::LastToolCase& c : test::kLastToolsAfterAFailedStage) {
      SCOPED_TRACE(std::string(middle.what) + ", " + c.what);
      fake(like_ffmpeg, wait_for_all() + "head -c 1000 > /dev/null; " + middle.middle, c.script);
      test::expect_stage_exit(
          run(),
          "FFmpeg error: Processing the audio track failed: Error while filtering\nmiddle "
          "ended with exit code 4",
          4);
      expect_none_left();
    }
  }
}

TEST_F(ChainedRunTest, TheFirstStageToFailIsTheCause) {
  // The decoder fails; the middle stage, whose input ends, is stopped or fails after it.
  fake(
      wait_for_all() + "printf 'part'; echo 'Invalid data found when processing input' >&2; exit 3",
      "cat > /dev/null; echo 'Error while filtering' >&2; exit 1", "cat > /dev/null; echo ok");
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(app_error_message(result.error()),
            "FFmpeg error: Decoding the audio track failed: Invalid data found when processing "
            "input\ndecoder ended with exit code 3");
  expect_none_left();
}

TEST_F(ChainedRunTest, AStageGivenUpOnAfterTheLastToolsEndDoesNotHoldTheOneBeforeIt) {
  // The last tool answers at once; the middle stage neither reads nor writes, and the decoder
  // waits far longer than any run: each is given up on in turn, and the run answers.
  fake("exec sleep 600", "exec sleep 600", "echo done");
  auto result = run();
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  EXPECT_TRUE(result->starts_with("done\n")) << *result;
  expect_none_left();
}

TEST_F(ChainedRunTest, TheStallLimitTakesTheChainForHungOnlyWhenNoneWorks) {
  struct Case {
    std::string what;
    std::string source;
    std::string middle;
    std::string sink;
    bool stopped;
  };
  // The working last tool computes for a few seconds, however fast the machine, before it reads:
  // the others meanwhile wait on full pipes.
  const std::vector<Case> cases = {
      {"a stalled middle stage", "exec cat /dev/zero", "exec sleep 60", "exec cat", true},
      {"a stalled source", "exec sleep 60", "exec cat", "exec cat", true},
      {"stages waiting on a busy last tool", "head -c 8000000 /dev/zero", "exec cat",
       test::kSpin + "cat > /dev/null; echo done", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake(c.source, c.middle, c.sink);
    test::expect_stall_outcome(run(test::stall_watch_options()), c.stopped);
    expect_none_left();
  }
}

}  // namespace
}  // namespace qdrc
