// Two tools joined by a pipe (run_piped_media_tools) against small fake tools: what reaches the
// sink, who is the cause of a failure, cancel, the stall limit and what a run leaves behind.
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

using PipedFuture = std::future<std::optional<Result<std::string>>>;

class PipedRunTest : public test::FakeToolsFixture {
 protected:
  // The source is the fake "decoder", the sink the fake "ffmpeg".
  void fake(const std::string& source, const std::string& sink) {
    test::write_fake_tool(dir.path(), "decoder", source);
    test::write_fake_tool(dir.path(), "ffmpeg", sink);
  }

  PipedFuture start(RunOptions options = {}) {
    auto task = [](FfmpegRunner& r, RunOptions o) -> Task<std::optional<Result<std::string>>> {
      PipedSource source;
      source.tool = "decoder";
      source.failure_lead = "Decoding the audio track failed";
      co_return co_await run_piped_media_tools(r, std::move(source), "ffmpeg", {}, std::move(o));
    };
    return asio::co_spawn(pool.get_executor(), task(*runner, std::move(options)), asio::use_future);
  }

  Result<std::string> run(RunOptions options = {}) { return *start(std::move(options)).get(); }
};

TEST_F(PipedRunTest, TheSourcesOutputReachesTheSinkAndNothingIsLeftBehind) {
  fake(note_pid("source") + "printf 'raw samples'; echo 'decoding' >&2",
       note_pid("sink") + "tr a-z A-Z; echo ' (read)'; echo 'size=1kB time=00:00:01.00' >&2");
  // A first run makes whatever the pool keeps open for good (its reactor's descriptors).
  ASSERT_TRUE(run().ok());
  const std::size_t before = open_descriptors();
  auto result = run();
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  EXPECT_TRUE(result->starts_with("RAW SAMPLES (read)\n")) << *result;
  // Only the sink's standard error is the answer's.
  EXPECT_EQ(result->find("decoding"), std::string::npos) << *result;
  EXPECT_EQ(open_descriptors(), before);
  for (const char* name : {"source", "sink"}) {
    const int pid = read_pid(pid_file(name));
    ASSERT_GT(pid, 0) << name;
    EXPECT_FALSE(is_running(pid)) << name;
    EXPECT_FALSE(test::is_zombie(pid)) << name;
  }
}

TEST_F(PipedRunTest, NoOtherChildHoldsAnEndOfThePipe) {
  // While the pair runs, a third tool lists its descriptors: the standard three and no more.
  fake(note_pid("source") + "exec sleep 60", note_pid("sink") + "exec cat");
  RunOptions options;
  options.job_id = "pair";
  PipedFuture pair = start(std::move(options));
  ASSERT_TRUE(eventually([&] { return test::registered_pid(*runner, "pair") > 0; }));
  test::write_fake_tool(dir.path(), "lister", "ls /proc/self/fd | wc -l");
  auto listed = test::run_tool(pool, *runner, "lister", {});
  ASSERT_TRUE(listed.ok()) << test::failure_text(listed);
  // 0, 1, 2 and the descriptor ls opens on the folder it lists.
  EXPECT_EQ(std::stoi(*listed), 4) << *listed;
  ASSERT_TRUE(runner->kill_job_children("pair").ok());
  (void)pair.get();
}

TEST_F(PipedRunTest, ACancelKillsBothTools) {
  fake(note_pid("source") + "exec sleep 60", note_pid("sink") + "exec cat");
  RunOptions options;
  options.job_id = "job";
  PipedFuture pair = start(std::move(options));
  ASSERT_TRUE(eventually([&] {
    return read_pid(pid_file("source")) > 0 && read_pid(pid_file("sink")) > 0 &&
           test::registered_pid(*runner, "job") > 0;
  }));
  const int source = read_pid(pid_file("source"));
  const int sink = read_pid(pid_file("sink"));
  EXPECT_EQ(test::registered_pid(*runner, "job"), sink);
  auto killed = runner->kill_job_children("job");
  ASSERT_TRUE(killed.ok() && *killed);
  auto result = *pair.get();
  ASSERT_FALSE(result.ok());
  // The sink's end is the run's: a cancel is no failure of the decode stage.
  EXPECT_TRUE(
      app_error_message(result.error()).starts_with("FFmpeg error: ffmpeg was stopped by signal"))
      << app_error_message(result.error());
  EXPECT_FALSE(is_running(source));
  EXPECT_FALSE(is_running(sink));
  EXPECT_EQ(test::registered_count(*runner), 0u);
}

TEST_F(PipedRunTest, TheDecodeStagesFailureIsTheRunsCause) {
  for (const test::LastToolCase& c : test::kLastToolsAfterAFailedStage) {
    SCOPED_TRACE(c.what);
    fake("printf 'part'; echo 'Invalid data found when processing input' >&2; exit 3", c.script);
    test::expect_stage_exit(run(),
                            "FFmpeg error: Decoding the audio track failed: Invalid data found "
                            "when processing input\ndecoder ended with exit code 3",
                            3);
  }
}

TEST_F(PipedRunTest, ASourceEndedByTheSinksEndIsNoCause) {
  struct Case {
    std::string what;
    std::string source;
    std::string sink;
    bool ok;
    std::string message;
  };
  // A tool that writes on into a pipe whose reader has gone ends by SIGPIPE; FFmpeg ignores the
  // signal, fails the write and says "Broken pipe".
  const std::string killed_by_sigpipe = "exec cat /dev/zero";
  const std::string like_ffmpeg =
      "trap '' PIPE; cat /dev/zero 2> /dev/null || "
      "{ echo 'av_interleaved_write_frame(): Broken pipe' >&2; exit 1; }";
  const std::vector<Case> cases = {
      {"SIGPIPE, the sink took what it needed", killed_by_sigpipe, "head -c 3; echo", true, ""},
      {"a broken pipe, the sink took what it needed", like_ffmpeg, "head -c 3; echo", true, ""},
      {"a broken pipe, the sink failed", like_ffmpeg,
       "head -c 3 > /dev/null; echo 'Error while filtering' >&2; exit 1", false,
       "FFmpeg error: Error while filtering\nffmpeg ended with exit code 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake(c.source, c.sink);
    auto result = run();
    ASSERT_EQ(result.ok(), c.ok) << test::failure_text(result);
    if (!c.ok) {
      EXPECT_EQ(app_error_message(result.error()), c.message);
    }
  }
}

TEST_F(PipedRunTest, TheStallLimitTakesThePairForHungOnlyWhenNeitherWorks) {
  struct Case {
    std::string what;
    std::string source;
    std::string sink;
    bool stopped;
  };
  // The working sink computes for a few seconds, however fast the machine, before it reads: the
  // source meanwhile waits on the full pipe.
  const std::vector<Case> cases = {
      {"a stalled source", "exec sleep 60", "exec cat", true},
      {"a stalled sink", "exec cat /dev/zero", "exec sleep 60", true},
      {"a source waiting on a busy sink", "head -c 8000000 /dev/zero",
       test::kSpin + "cat > /dev/null; echo done", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake(c.source, c.sink);
    test::expect_stall_outcome(run(test::stall_watch_options()), c.stopped);
  }
}

}  // namespace
}  // namespace qdrc
