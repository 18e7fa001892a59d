// The runner against small fake tools: output and exit behaviour the real tools cannot be made
// to show on demand.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg/process.hpp"
#include "ffmpeg/runner.hpp"
#include "runner_test_helpers.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::is_running;
using test::read_pid;

const std::string kReplacement = "\xEF\xBF\xBD";

class FakeToolTest : public ::testing::Test {
 protected:
  // Writes a fake "ffmpeg" with the given script body.
  void fake(const std::string& body) { test::write_fake_tool(dir.path(), "ffmpeg", body); }

  // A data file the fake tool can copy to one of its streams, byte for byte.
  std::string data(const std::string& name, const std::string& bytes) {
    test::write_file(data_dir / name, bytes);
    return (data_dir / name).string();
  }

  Result<std::string> run(RunOptions options = {}, std::vector<std::string> args = {}) {
    return test::run_tool(pool, *runner, "ffmpeg", std::move(args), std::move(options));
  }

  test::TempDir dir;       // the sidecar folder
  test::TempDir data_dir;  // files the fake tools read
  asio::thread_pool pool{4};
  FfmpegRunnerPtr runner = new_ffmpeg_runner(nullptr, dir.path());
};

TEST_F(FakeToolTest, ArgumentsArriveOneByOneWithoutAShell) {
  fake("for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  auto result = run({}, {"two words", "", "$HOME", "*", "a'b\"c", "-i"});
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  EXPECT_EQ(*result, "[two words][][$HOME][*][a'b\"c][-i]\n");
}

TEST_F(FakeToolTest, StandardOutputAloneGetsALineFeed) {
  fake("printf x");
  auto result = run();
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  EXPECT_EQ(*result, "x\n");
}

TEST_F(FakeToolTest, NoOutputAtAllIsAnEmptyResult) {
  fake("exit 0");
  auto result = run();
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  EXPECT_EQ(*result, "");
}

TEST_F(FakeToolTest, BothStreamsJoinedByALineFeed) {
  fake("printf 'out\\n'; printf 'err\\n' >&2");
  auto result = run();
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  EXPECT_EQ(*result, "out\n\nerr\n");
}

TEST_F(FakeToolTest, ExitCodesAreReported) {
  fake("printf 'bad input\\n' >&2; exit 255");
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().payload(), "bad input\nffmpeg ended with exit code 255");

  fake("exit 7");
  auto quiet = run();
  ASSERT_FALSE(quiet.ok());
  EXPECT_EQ(quiet.error().payload(), "ffmpeg ended with exit code 7");
}

TEST_F(FakeToolTest, DeathBySignalHasNoExitCode) {
  fake("printf 'going\\n' >&2; kill -9 $$");
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(app_error_message(result.error()),
            "FFmpeg error: going\nffmpeg was stopped by signal 9");
}

TEST_F(FakeToolTest, LongStandardErrorKeepsItsEnd) {
  // The first kept byte is the second byte of a two-byte character, so 511 bytes are kept.
  std::string text = std::string(300, 'b') + "\xC3\xA9" + std::string(511, 'a');
  fake("cat '" + data("err.txt", text) + "' >&2; exit 3");
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().payload(), "\xE2\x80\xA6 (truncated, see logs for full output)\n" +
                                          std::string(511, 'a') +
                                          "\nffmpeg ended with exit code 3");
}

TEST_F(FakeToolTest, InvalidUtf8IsReplacedNotFatal) {
  fake("cat '" + data("out.bin", "ok\xFF\xFE\n") + "'; cat '" + data("err.bin", "w\xC3\n") +
       "' >&2");
  auto result = run();
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  EXPECT_EQ(*result, "ok" + kReplacement + kReplacement + "\n\nw" + kReplacement + "\n");
}

TEST_F(FakeToolTest, LoneCarriageReturnsSeparateProgressPieces) {
  // One write, so the pieces reach the runner together; the last status line ends with a line
  // feed, as FFmpeg's final one does.
  fake(
      "printf 'frame=1 time=00:00:01.00 x\\rframe=2 time=00:00:02.00 x\\r"
      "size=N/A time=N/A\\rtime=00:00:09.00\\n' >&2");
  std::vector<double> seen;
  RunOptions options;
  options.progress = ProgressRequest{4.0, [&](double percent) { seen.push_back(percent); }};
  options.progress->min_interval = {};  // every stamp, not a coalesced few
  auto result = run(std::move(options));
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  EXPECT_EQ(seen, (std::vector<double>{25.0, 50.0, 100.0}));
}

TEST_F(FakeToolTest, ZeroDurationGivesZeroForEveryStamp) {
  fake("printf 'time=00:00:01.00\\ntime=00:00:02.00\\nno stamp\\n' >&2");
  std::vector<double> seen;
  RunOptions options;
  options.progress = ProgressRequest{0.0, [&](double percent) { seen.push_back(percent); }};
  auto result = run(std::move(options));
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  EXPECT_EQ(seen, (std::vector<double>{0.0, 0.0}));
}

TEST_F(FakeToolTest, ThrowingProgressCallbackDoesNotEndTheRun) {
  fake("printf 'time=00:00:01.00\\ntime=00:00:02.00\\n' >&2");
  int calls = 0;
  RunOptions options;
  options.progress = ProgressRequest{2.0, [&](double) {
                                       ++calls;
                                       throw std::runtime_error("observer failed");
                                     }};
  auto result = run(std::move(options));
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  EXPECT_EQ(calls, 2);
}

TEST_F(FakeToolTest, OutputWrittenJustBeforeExitIsCollected) {
  // Like FFmpeg's loudness summary: the last lines go out right before the process exits, and
  // after a lot of other output that is still in the pipes when the exit is observed.
  std::string bulk_err(1 << 20, 'e');
  std::string bulk_out(1 << 20, 'o');
  fake("cat '" + data("err.txt", bulk_err) + "' >&2; cat '" + data("out.txt", bulk_out) +
       "'; printf '\\n{\"input_i\" : \"-23.0\"}\\n' >&2; printf 'tail\\n'; exit 0");
  // Standard error keeps its first and last 64 KiB; the megabyte of standard output is kept
  // whole (ffprobe's answer comes there).
  const std::string err_end = "\n{\"input_i\" : \"-23.0\"}\n";
  const std::size_t kept = 64 * 1024;
  const std::size_t dropped = bulk_err.size() + err_end.size() - 2 * kept;
  const std::string expected = bulk_out + "tail\n" + "\n" + std::string(kept, 'e') + "\n[\u2026 " +
                               std::to_string(dropped) + " bytes of output dropped \u2026]\n" +
                               std::string(kept - err_end.size(), 'e') + err_end;
  for (int i = 0; i < 5; ++i) {
    auto result = run();
    ASSERT_TRUE(result.ok()) << test::failure_text(result);
    EXPECT_EQ(*result, expected);
  }
}

// 20 MB on standard error, then a last line.
const char* const kFloodThenLast =
    "head -c 20000000 /dev/zero | tr '\\0' e >&2; printf '\\nlast line\\n' >&2; ";

TEST_F(FakeToolTest, AFloodOfOutputIsKeptByItsBeginningAndItsEnd) {
  fake(std::string("printf 'banner\\n' >&2; ") + kFloodThenLast + "exit 0");
  auto result = run();
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  EXPECT_LT(result->size(), 256u * 1024u);
  EXPECT_THAT(*result, StartsWith("banner\neeee"));
  EXPECT_THAT(*result, HasSubstr(" bytes of output dropped "));
  EXPECT_TRUE(result->ends_with("eeee\nlast line\n")) << result->substr(result->size() - 40);
}

TEST_F(FakeToolTest, AFailureAfterAFloodStillNamesItsCause) {
  fake(std::string(kFloodThenLast) + "exit 1");
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_LT(result.error().payload().size(), 1024u);
  EXPECT_TRUE(result.error().payload().ends_with("\nlast line\nffmpeg ended with exit code 1"))
      << result.error().payload();
}

TEST_F(FakeToolTest, AStormOfProgressLinesIsCoalescedAndItsLastValueArrives) {
  // 200,000 status lines, 10 ms of media apart, the last at the full duration.
  fake(
      "awk 'BEGIN { for (i = 1; i <= 200000; i++) { t = i / 100; "
      "printf \"frame=%d time=00:%02d:%05.2f x\\r\", i, int(t / 60), t - 60 * int(t / 60) } }' "
      ">&2; "
      "printf '\\n' >&2");
  std::vector<std::chrono::steady_clock::time_point> times;
  std::vector<double> seen;
  RunOptions options;
  options.progress = ProgressRequest{2000.0, [&](double percent) {
                                       times.push_back(std::chrono::steady_clock::now());
                                       seen.push_back(percent);
                                     }};
  const auto started = std::chrono::steady_clock::now();
  auto result = run(std::move(options));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100.0);
  EXPECT_LT(seen.size(), 2000u);
  // At most one report per interval of the run, and the run's final value, sent when the stream
  // ends. Counted over the whole run: the gap between two reports as the observer sees it also
  // holds however long the runner was kept from calling it after reading its clock, which a
  // busy machine makes as long as it likes.
  EXPECT_LE(times.size(), static_cast<std::size_t>(took / kProgressMinInterval) + 2)
      << times.size() << " reports in "
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST_F(FakeToolTest, LastLineOfAFailingRunIsInItsMessage) {
  // The reason comes last, after a flood on the other stream.
  fake("cat '" + data("out.txt", std::string(1 << 20, 'o')) +
       "'; printf 'final reason\\n' >&2; exit 1");
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().payload(), "final reason\nffmpeg ended with exit code 1");
}

TEST_F(FakeToolTest, StandardInputIsAnOpenPipeThatStaysSilent) {
  // cat waits on an open, unwritten pipe until timeout stops it (status 124); on a closed one
  // it would end at once with status 0.
  fake("if [ -p /dev/stdin ]; then echo pipe; fi; timeout 0.3 cat; echo \"status=$?\"");
  auto result = run();
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  EXPECT_EQ(*result, "pipe\nstatus=124\n\n");
}

TEST_F(FakeToolTest, ToolInheritsNoOtherDescriptors) {
  // A descriptor opened without close-on-exec, as a careless library might.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  fake("exec ls /proc/self/fd");
  auto result = run();
  ::close(leaky);
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  // ls itself opens one descriptor (3) to read the folder.
  EXPECT_EQ(*result, "0\n1\n2\n3\n\n");
}

TEST_F(FakeToolTest, NotExecutableFailsToLoad) {
  test::write_file(dir / "ffmpeg", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(
      dir / "ffmpeg", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().payload(),
            "Failed to load sidecar ffmpeg: " + (dir / "ffmpeg").string() + ": Permission denied");
}

TEST_F(FakeToolTest, FolderInPlaceOfTheToolFailsToLoad) {
  std::filesystem::create_directory(dir / "ffmpeg");
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().payload(),
            "Failed to load sidecar ffmpeg: " + (dir / "ffmpeg").string() + ": not a regular file");
}

TEST_F(FakeToolTest, ToolNameMustBeAPlainName) {
  fake("exit 0");
  for (const std::string tool : {"", "../ffmpeg", "sub/ffmpeg", ".", ".."}) {
    auto result = test::run_tool(pool, *runner, tool, {});
    ASSERT_FALSE(result.ok()) << tool;
    EXPECT_EQ(result.error().payload(),
              "Failed to load sidecar " + tool + ": '" + tool + "' is not a program name");
  }
}

TEST_F(FakeToolTest, UnrunnableFileFailsToSpawn) {
  test::write_file(dir / "ffmpeg", "this is neither a script nor a program\n");
  std::filesystem::permissions(dir / "ffmpeg", std::filesystem::perms::owner_all);
  auto result = run();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().payload(), "Failed to spawn ffmpeg: Exec format error");
}

TEST_F(FakeToolTest, DeniedArgumentsStartNothing) {
  const auto marker = data_dir / "started";
  fake("touch '" + marker.string() + "'");
  auto result = run({}, {"-i", "udp://239.0.0.1:1234"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().payload(), "Denied FFmpeg argument pattern 'udp://' in arg[1]");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(FakeToolTest, CancelEndsHelpersThatHoldThePipes) {
  // The helper inherits standard output and error; killing only the tool would leave the run
  // waiting for the helper to close them.
  const auto helper_pid = data_dir / "helper.pid";
  fake("sleep 60 & echo $! > '" + helper_pid.string() + "'; wait");
  RunOptions options;
  options.job_id = "job";
  auto future = test::start_run(pool, *runner, "ffmpeg", {}, std::move(options));
  ASSERT_TRUE(test::eventually(
      [&] { return test::registered_pid(*runner, "job") > 0 && read_pid(helper_pid) > 0; }));
  const int helper = read_pid(helper_pid);
  auto killed = runner->kill_job_children("job");
  ASSERT_TRUE(killed.ok());
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto result = test::finish_run(future);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().payload(), HasSubstr("ffmpeg was stopped by signal "));
  EXPECT_TRUE(test::eventually([&] { return !is_running(helper); }));
}

TEST_F(FakeToolTest, ARunPastItsTimeLimitIsStopped) {
  const auto helper_pid = data_dir / "helper.pid";
  fake("printf 'started\\n' >&2; sleep 60 & echo $! > '" + helper_pid.string() + "'; wait");
  RunOptions options;
  options.time_limit = std::chrono::milliseconds(250);
  auto result = run(std::move(options));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(app_error_message(result.error()),
            "FFmpeg error: ffmpeg did not finish within 0.25 seconds and was stopped");
  EXPECT_TRUE(test::eventually([&] { return !is_running(read_pid(helper_pid)); }));

  // A run that ends in time is not touched by its limit.
  fake("printf 'quick\\n'");
  RunOptions quick;
  quick.time_limit = std::chrono::seconds(20);
  auto done = run(std::move(quick));
  ASSERT_TRUE(done.ok()) << test::failure_text(done);
  EXPECT_EQ(*done, "quick\n\n");  // standard output alone gets its line feed
}

// The stall limit ends a tool that shows no sign of work, whatever the run's length; a tool that
// keeps working is left to finish however long it takes.
TEST_F(FakeToolTest, TheStallLimitEndsOnlyToolsThatStopWorking) {
  struct Case {
    std::string what;
    std::string script;
    bool stopped;
  };
  // Each working tool goes on for well beyond the limit (a few seconds, however fast the
  // machine) and then ends by itself.
  const std::vector<Case> cases = {
      {"silent and idle", "exec sleep 60", true},
      {"repeating the same status line",
       "while :; do printf 'size=0kB time=00:00:01.00 speed=0x\\r' >&2; sleep 0.05; done", true},
      {"status lines whose time moves on",
       "i=0; while [ $i -lt 60 ]; do printf 'size=1kB time=00:00:%02d.00 speed=1x\\r' $i >&2; "
       "i=$((i+1)); sleep 0.05; done; echo done",
       false},
      {"log lines",
       "i=0; while [ $i -lt 60 ]; do echo \"line $i\" >&2; i=$((i+1)); sleep 0.05; "
       "done; echo done",
       false},
      {"computing without a word", test::kSpin + "echo done", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake(c.script);
    test::expect_stall_outcome(run(test::stall_watch_options()), c.stopped);
  }
}

TEST_F(FakeToolTest, ToolDiesWithTheThreadThatStartedIt) {
  // The kernel's parent-death signal: a tool never outlives the program that started it, even
  // one that is killed with no chance to clean up. (The pool threads that start tools live as
  // long as the program.)
  fake("exec sleep 30");
  std::shared_ptr<detail::ChildProcess> child;
  std::thread starter([&] {
    auto spawned = spawn_process(dir / "ffmpeg", {});
    if (spawned) child = spawned->process;
  });
  starter.join();
  ASSERT_NE(child, nullptr);
  auto reaped = child->reap();
  ASSERT_TRUE(reaped.ok()) << reaped.error().reason;
  EXPECT_EQ(reaped->exit_code, std::nullopt);  // killed by a signal, long before its 30 s
  EXPECT_EQ(reaped->signal, SIGKILL);
}

TEST_F(FakeToolTest, ReapedBehindOurBackEndsUnexpectedly) {
  // With SIGCHLD ignored the kernel reaps children itself, so the exit status is lost: the one
  // way a run can end without an exit status.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &saved), 0);
  fake("printf 'some output\\n'");
  auto result = run();
  ::sigaction(SIGCHLD, &saved, nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(app_error_message(result.error()), "FFmpeg error: ffmpeg process ended unexpectedly");
}

}  // namespace
}  // namespace qdrc
