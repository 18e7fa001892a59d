// The runner driving the real ffmpeg and ffprobe on media generated for the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ffmpeg/runner.hpp"
#include "runner_test_helpers.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs real media tools through run_media_tool and checks what a caller gets back: the text of a
// successful run, the error of a failed one, progress percentages and the entry in the runner's
// table of children. Most inputs come from make_tone, and the test thread blocks on a future while
// the run goes on in a thread pool. run_tool starts and waits in one call; the cancel and
// concurrency tests use start_run and finish_run so that they can act in between. Runs hold the
// runner by reference and call back into test locals, so a run has to be finished before its test
// ends.
class RealToolsTest : public ::testing::Test {
 protected:
  // A stereo tone, `seconds` long.
  std::string make_tone(const std::string& name, int seconds, int sample_rate = 48000) {
    std::string file = (dir / name).string();
    // make_tone("long.wav", 60, 8000) asks for sine=frequency=440:sample_rate=8000:duration=60.
    // The sine source is mono, so -ac 2 is what makes the file stereo, and the extension in the
    // name picks the container.
    test::make_media({"-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=" + std::to_string(sample_rate) +
                          ":duration=" + std::to_string(seconds),
                      "-ac", "2", file});
    return file;
  }

  test::TempDir dir;
  asio::thread_pool pool{4};
  // The second argument is the folder in which the tools are looked up by name.
  FfmpegRunnerPtr runner = new_ffmpeg_runner(nullptr, test::sidecar_dir());
};

TEST_F(RealToolsTest, DefaultSidecarFolderIsTheProgramsFolder) {
  // The test programs are built into the same folder as the ffmpeg/ffprobe links.
  FfmpegRunnerPtr defaulted = new_ffmpeg_runner(nullptr);
  // canonical resolves symbolic links and dots, so two spellings of the same folder compare equal.
  // It throws if either folder does not exist.
  EXPECT_EQ(std::filesystem::canonical(defaulted->sidecar_dir()),
            std::filesystem::canonical(test::sidecar_dir()));
  EXPECT_TRUE(defaulted->child_count() == 0);
}

TEST_F(RealToolsTest, ProbeReturnsStandardOutputFollowedByALineFeed) {
  std::string file = make_tone("tone.wav", 1);
  auto result = test::run_tool(
      pool, *runner, "ffprobe",
      {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", file});
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  // ffprobe is quiet, so the result is its JSON and the separating line feed alone.
  EXPECT_EQ(*result, test::ffprobe_json(file) + "\n");
  // Keeps the comparison above from passing on two equal but useless answers, such as empty JSON
  // objects.
  EXPECT_THAT(*result, HasSubstr("\"codec_type\": \"audio\""));
}

TEST_F(RealToolsTest, VersionHasItsFirstLineFirst) {
  auto result = test::run_tool(pool, *runner, "ffmpeg", {"-version"});
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  // ffmpeg prints its version on standard output, so a result that begins with it has nothing from
  // standard error in front.
  EXPECT_THAT(*result, StartsWith("ffmpeg version "));
}

TEST_F(RealToolsTest, ExitZeroWithoutStandardOutputReturnsStandardError) {
  std::string file = make_tone("tone.wav", 1);
  // The null muxer decodes the input but writes no bytes to "-", so the log on standard error is
  // all that the tool leaves.
  auto result = test::run_tool(pool, *runner, "ffmpeg",
                               {"-hide_banner", "-nostdin", "-i", file, "-f", "null", "-"});
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  // Has to stop the test on failure, because front() on an empty string is undefined.
  ASSERT_FALSE(result->empty());
  EXPECT_NE(result->front(), '\n');  // nothing of an empty standard output in front
  EXPECT_THAT(*result, HasSubstr("Input #0, wav"));
  // The position in the last status line equals the length of the one-second tone.
  EXPECT_THAT(*result, HasSubstr("time=00:00:01.00"));
}

TEST_F(RealToolsTest, NonZeroExitCarriesCodeAndStandardError) {
  auto result = test::run_tool(
      pool, *runner, "ffmpeg",
      {"-hide_banner", "-nostdin", "-i", (dir / "missing.wav").string(), "-f", "null", "-"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), ErrorKind::Ffmpeg);
  // Led by its cause, how the tool ended after it.
  EXPECT_THAT(app_error_message(result.error()), StartsWith("FFmpeg error: "));
  EXPECT_THAT(app_error_message(result.error()), EndsWith("\nffmpeg ended with exit code 1"));
  // The payload is the error text without the "FFmpeg error: " lead that app_error_message puts in
  // front.
  EXPECT_THAT(result.error().payload(), HasSubstr("No such file or directory"));
}

TEST_F(RealToolsTest, DeniedArgumentsStopAProbeBeforeItStarts) {
  auto result = test::run_tool(pool, *runner, "ffprobe", {"-f", "lavfi", "-i", "sine"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(app_error_message(result.error()),
            "FFmpeg error: Denied FFmpeg virtual input (-f lavfi)");
  // The pattern matches without regard to case and also inside a plain path: "Color=" in the
  // folder name is enough. Arguments count from zero, so -i is arg[0] and the path arg[1].
  auto coloured = test::run_tool(pool, *runner, "ffprobe", {"-i", "/media/Color=Grade/a.mkv"});
  ASSERT_FALSE(coloured.ok());
  EXPECT_EQ(coloured.error().payload(), "Denied FFmpeg argument pattern 'color=' in arg[1]");
}

TEST_F(RealToolsTest, MissingToolFailsToLoad) {
  test::TempDir empty;
  // The load error names the full path that was tried, which is the sidecar folder joined with the
  // tool's name. It arrives as a failed result, not as an exception.
  FfmpegRunnerPtr nowhere = new_ffmpeg_runner(nullptr, empty.path());
  auto result = test::run_tool(pool, *nowhere, "ffmpeg", {"-version"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().payload(),
            "Failed to load sidecar ffmpeg: " + (empty.path() / "ffmpeg").string() +
                ": No such file or directory");
}

TEST_F(RealToolsTest, EncodeReportsProgressUpToTheEnd) {
  std::string file = make_tone("tone.wav", 4);
  std::mutex mutex;
  std::vector<double> seen;
  RunOptions options;
  // 4.0 is the tone's length in seconds, against which positions become percentages: 2 seconds in
  // is about 50. The callback is called while the test thread is blocked in run_tool, hence the
  // mutex.
  options.progress = ProgressRequest{4.0, [&](double percent) {
                                       std::lock_guard lock(mutex);
                                       seen.push_back(percent);
                                     }};
  auto result = test::run_tool(
      pool, *runner, "ffmpeg",
      {"-hide_banner", "-nostdin", "-y", "-i", file, "-c:a", "flac", (dir / "out.flac").string()},
      std::move(options));
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  // The run has ended by now, so seen is read without the lock. back() needs at least one entry.
  ASSERT_FALSE(seen.empty());
  EXPECT_GE(seen.back(), 99.0);
  for (double percent : seen) {
    EXPECT_GE(percent, 0.0);
    EXPECT_LE(percent, 100.0);
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "out.flac"));
}

TEST_F(RealToolsTest, RealTimeEncodeReportsProgressAlongTheWay) {
  // -re paces the input at its own speed, so ffmpeg prints several status lines (each ended by
  // a lone carriage return) while it runs.
  std::string file = make_tone("tone.wav", 2);
  std::vector<double> seen;
  RunOptions options;
  options.progress = ProgressRequest{2.0, [&](double percent) { seen.push_back(percent); }};
  auto result = test::run_tool(pool, *runner, "ffmpeg",
                               {"-hide_banner", "-nostdin", "-stats_period", "0.2", "-re", "-i",
                                file, "-c:a", "flac", "-f", "null", "-"},
                               std::move(options));
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  // A status line every 0.2 seconds over 2 seconds makes about ten, so asking for four leaves room
  // for a slow machine.
  ASSERT_GE(seen.size(), 4u);
  // A runner that held its reports back until the end would fail here, as its first value would
  // already be near 100.
  EXPECT_LT(seen.front(), 60.0);
  EXPECT_GE(seen.back(), 99.0);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
}

TEST_F(RealToolsTest, CancelThroughTheRegisteredHandleEndsALongRun) {
  // Paced by -re, this input keeps ffmpeg busy for about a minute, so the run cannot end by itself
  // before the kill. The low sample rate keeps the long file small.
  std::string file = make_tone("long.wav", 60, 8000);
  RunOptions options;
  options.job_id = "job-cancel";
  test::RunFuture run = test::start_run(
      pool, *runner, "ffmpeg", {"-hide_banner", "-nostdin", "-re", "-i", file, "-f", "null", "-"},
      std::move(options));
  // A kill before the child is registered would find no entry and stop nothing, so the test waits
  // for the pid first.
  ASSERT_TRUE(test::eventually([&] { return test::registered_pid(*runner, "job-cancel") > 0; }));

  auto killed = runner->kill_job_children("job-cancel");
  ASSERT_TRUE(killed.ok());
  EXPECT_TRUE(*killed);
  // The kill itself takes the entry out; it does not wait for the run to finish.
  EXPECT_EQ(test::registered_count(*runner), 0u);

  auto result = test::finish_run(run);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(app_error_message(result.error()), EndsWith("ffmpeg was stopped by signal 9"));
  EXPECT_EQ(test::registered_count(*runner), 0u);
  // With the entry gone, a second cancel still succeeds but reports false: nothing was killed.
  auto again = runner->kill_job_children("job-cancel");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
}

TEST_F(RealToolsTest, RunWithJobIdIsRegisteredWhileItRunsAndRemovedAfter) {
  std::string file = make_tone("tone.wav", 1);
  RunOptions options;
  options.job_id = "job-normal";
  int seen_pid = -1;
  // The cancel check serves as a probe: it looks up the run's own entry while the tool runs, and
  // false lets the run go on. If it were never called, seen_pid would stay -1 and the check below
  // would fail.
  options.cancel_requested = [&] {
    seen_pid = test::registered_pid(*runner, "job-normal");
    return false;
  };
  auto result = test::run_tool(pool, *runner, "ffmpeg",
                               {"-hide_banner", "-nostdin", "-i", file, "-f", "null", "-"},
                               std::move(options));
  ASSERT_TRUE(result.ok()) << test::failure_text(result);
  EXPECT_GT(seen_pid, 0);
  EXPECT_EQ(test::registered_count(*runner), 0u);
}

TEST_F(RealToolsTest, SixteenConcurrentRunsAllSucceed) {
  std::string tone = make_tone("tone.wav", 1);
  const std::string expected_probe = test::ffprobe_json(tone) + "\n";
  // Sixteen runs share eight threads, so there are more runs than threads to carry them.
  asio::thread_pool wide(8);
  std::vector<test::RunFuture> runs;
  for (int i = 0; i < 16; ++i) {
    RunOptions options;
    // Odd runs get a job id of their own, so registered and unregistered runs mix. Runs 0, 4, 8
    // and 12 are ffprobe, the other twelve ffmpeg.
    if (i % 2 == 1) options.job_id = "job-" + std::to_string(i);
    if (i % 4 == 0) {
      runs.push_back(test::start_run(
          wide, *runner, "ffprobe",
          {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", tone},
          std::move(options)));
    } else {
      runs.push_back(test::start_run(
          wide, *runner, "ffmpeg",
          {"-hide_banner", "-nostdin", "-i", tone, "-af", "volume=0.5", "-f", "null", "-"},
          std::move(options)));
    }
  }
  // Results are collected in start order, whatever order the runs end in, so that i still tells
  // which tool ran.
  for (int i = 0; i < 16; ++i) {
    auto result = test::finish_run(runs[i]);
    ASSERT_TRUE(result.ok()) << "run " << i << ": " << test::failure_text(result);
    if (i % 4 == 0) {
      // An exact match shows that no output of a run beside it got mixed in.
      EXPECT_EQ(*result, expected_probe) << "run " << i;
    } else {
      EXPECT_THAT(*result, HasSubstr("time=00:00:01.00")) << "run " << i;
    }
  }
  EXPECT_EQ(test::registered_count(*runner), 0u);
}

}  // namespace
}  // namespace qdrc
