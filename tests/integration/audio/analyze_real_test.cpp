/*
 * Checks the segment analysis in two ways: against real ffmpeg on the generated long file, where
 * the loudness of each stretch is known, and against a scripted ffmpeg whose output and failures
 * are fixed. An analysis measures several windows spread over the given duration, running ffmpeg
 * twice per window, first on the full band and then on the speech band. From these levels it picks
 * labelled segments and suggests a preset. The scripted tool leaves a log in its temporary folder,
 * from which the tests read how many runs were started and in what order.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis_fixture.hpp"
#include "audio/analyze.hpp"

namespace qdrc {
namespace {

class AnalyzeRealTest : public ::testing::Test {
 protected:
  // The first call generates the file. An empty path means that espeak-ng or ffmpeg failed, and a
  // fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_FALSE(test::long_media().empty()); }

  // Blocks until the analysis ends, so the temporary path string and a runner local to the test
  // outlive the task. The windows follow from `duration`, not from the file's real length: a test
  // may pass 100 for the 150 s file.
  Result<AudioAnalysis> analyze(FfmpegRunner& on, double duration, std::uint64_t stream = 0) {
    return test::wait_for(pool,
                          analyze_segments(on, test::long_media().string(), duration, stream));
  }

  asio::thread_pool pool{2};
  FfmpegRunnerPtr runner = new_ffmpeg_runner(nullptr, test::sidecar_dir());
};

TEST_F(AnalyzeRealTest, PicksLandInTheirStretches) {
  auto analysis = analyze(*runner, 150.0);
  ASSERT_TRUE(analysis) << app_error_message(analysis.error());
  EXPECT_EQ(analysis->duration_secs, 150.0);
  EXPECT_FALSE(analysis->cached);
  // Five windows are measured but four segments come back, one per kind in a fixed order; the
  // closing pink noise is left out.
  ASSERT_EQ(analysis->segments.size(), 4u);
  const auto& quiet = analysis->segments[0];
  const auto& typical = analysis->segments[1];
  const auto& loud = analysis->segments[2];
  const auto& dialogue = analysis->segments[3];

  EXPECT_EQ(quiet.kind, SegmentKind::Quiet);
  EXPECT_EQ(quiet.start_secs, 30.0);
  EXPECT_LT(quiet.mean_volume_db, -55.0);

  // By mean level the faint noise and the closing noise (amplitude 0.08 against 0.1, about 2 dB
  // softer) lie below this window, the hum and the bursts above it, so it is third of five.
  EXPECT_EQ(typical.kind, SegmentKind::Typical);
  EXPECT_EQ(typical.start_secs, 0.0);  // the median window itself
  EXPECT_NEAR(typical.mean_volume_db, -34.0, 3.0);

  EXPECT_EQ(loud.kind, SegmentKind::Loud);
  EXPECT_EQ(loud.start_secs, 60.0);
  EXPECT_GT(loud.max_volume_db, -3.0);

  // The speech band lies far below the full band where the hum covers the voice.
  EXPECT_EQ(dialogue.kind, SegmentKind::DialogueMusic);
  EXPECT_EQ(dialogue.start_secs, 90.0);
  EXPECT_GT(dialogue.mean_volume_db - dialogue.speech_band_mean_db,
            typical.mean_volume_db - typical.speech_band_mean_db + 2.0);
  for (const auto& segment : analysis->segments) {
    EXPECT_LT(segment.speech_band_mean_db, segment.mean_volume_db)
        << segment_kind_name(segment.kind);
    // Silence is reported as -100, so a level above -95 shows that the band filter let something
    // through.
    EXPECT_GT(segment.speech_band_mean_db, -95.0) << "the speech band must carry sound";
  }

  // The suggestion is the rule table's answer for these segments: loud peaks and a wide spread.
  ASSERT_TRUE(analysis->suggested_preset);
  EXPECT_EQ(analysis->suggested_preset, suggest_preset(analysis->segments));
  EXPECT_EQ(analysis->suggested_preset->preset, Preset::Strong);
  EXPECT_EQ(analysis->suggested_preset->confidence, "high");
  // Compared exactly, so the suggestion must keep the unrounded difference. With peaks near -1 dB
  // and a quiet mean near -64 dB it is about 63 dB.
  EXPECT_EQ(analysis->suggested_preset->dynamic_range_db,
            loud.max_volume_db - quiet.mean_volume_db);
  EXPECT_EQ(analysis->suggested_preset->speech_deficit_db,
            dialogue.mean_volume_db - dialogue.speech_band_mean_db);
  // `rfind` from position 0 tests for a prefix; the measured number that follows is left open.
  EXPECT_EQ(analysis->suggested_preset->reason.rfind("Wide dynamic range (", 0), 0u);
}

TEST_F(AnalyzeRealTest, RunsAlternateFullBandAndSpeechBand) {
  test::TempDir tools;
  const auto log = tools / "runs.log";
  test::write_logging_ffmpeg(tools.path(), log);
  auto logging = new_ffmpeg_runner(nullptr, tools.path());
  auto analysis = analyze(*logging, 100.0);
  ASSERT_TRUE(analysis) << app_error_message(analysis.error());

  const auto runs = test::read_lines(log);
  // Three windows for 100 s, two runs each.
  ASSERT_EQ(runs.size(), 6u);
  const char* seeks[] = {"0.000", "33.333", "66.667"};
  const std::string file = test::long_media().string();
  // `i / 2` gives the window and `i % 2` the band: run 3 is the speech band at 33.333 s. This
  // relies on the runs being started one after another.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string af =
        i % 2 == 0 ? "volumedetect" : "bandpass=f=1650:width_type=h:width=3700,volumedetect";
    EXPECT_EQ(runs[i], "-hide_banner -nostdin -ss " + std::string(seeks[i / 2]) + " -t 10.000 -i " +
                           file + " -vn -sn -dn -map 0:0 -af " + af + " -f null -")
        << "run " << i;
  }
}

TEST_F(AnalyzeRealTest, StreamThatDoesNotExistFailsWithTheToolsError) {
  auto analysis = analyze(*runner, 150.0, 3);
  ASSERT_FALSE(analysis);
  EXPECT_EQ(analysis.error().kind(), ErrorKind::Ffmpeg);
  // The exit code must stand on a line of its own after other text; its value is left open.
  EXPECT_NE(analysis.error().payload().find("\nffmpeg ended with exit code "), std::string::npos)
      << analysis.error().payload();
}

// A stand-in ffmpeg that reports fixed levels, counts its runs and fails run `fail_at`.
void write_counting_ffmpeg(const std::filesystem::path& dir, int fail_at,
                           const std::string& report) {
  // The count starts at 0 when its file is missing, so runs are numbered from 1 and a `fail_at` of
  // 0 fails none. A run is logged before it may fail, so the failing one is in the log too.
  // `report` becomes a printf format inside single quotes: its `\\n` turns into a line break, and
  // it must hold no quote or percent sign.
  test::write_fake_tool(dir, "ffmpeg",
                        "n=$(( $(cat '" + (dir / "count").string() +
                            "' 2>/dev/null || echo 0) + 1 ))\n"
                            "echo $n > '" +
                            (dir / "count").string() +
                            "'\n"
                            "printf '%s\\n' \"$*\" >> '" +
                            (dir / "runs.log").string() +
                            "'\n"
                            "if [ $n -eq " +
                            std::to_string(fail_at) +
                            " ]; then echo 'decode failed' >&2; exit 1; fi\n"
                            "printf '" +
                            report + "' >&2\n");
}

TEST(AnalyzeFakeToolTest, FailureOfTheSecondRunOfTheThirdWindowFailsTheWholeAnalysis) {
  test::TempDir tools;
  // Run 6 is the second run of window 3, since each window takes two. The film path need not exist
  // because the script does not open it.
  write_counting_ffmpeg(tools.path(), 6,
                        "[Parsed_volumedetect_0] mean_volume: -20.0 dB\\n"
                        "[Parsed_volumedetect_0] max_volume: -2.0 dB\\n");
  asio::thread_pool pool{2};
  auto runner = new_ffmpeg_runner(nullptr, tools.path());
  auto analysis = test::wait_for(pool, analyze_segments(*runner, "/films/a.mkv", 100.0, 1));
  ASSERT_FALSE(analysis);
  EXPECT_EQ(analysis.error(), AppError::ffmpeg("decode failed\nffmpeg ended with exit code 1"));
  const auto runs = test::read_lines(tools / "runs.log");
  ASSERT_EQ(runs.size(), 6u);  // nothing after the failing run
  EXPECT_NE(runs[5].find("-ss 66.667"), std::string::npos);
  EXPECT_NE(runs[5].find("bandpass="), std::string::npos);
}

TEST(AnalyzeFakeToolTest, ReportWithoutMaximumFailsAtTheFirstRun) {
  test::TempDir tools;
  write_counting_ffmpeg(tools.path(), 0, "mean_volume: -20.0 dB\\n");
  asio::thread_pool pool{2};
  auto runner = new_ffmpeg_runner(nullptr, tools.path());
  auto analysis = test::wait_for(pool, analyze_segments(*runner, "/films/a.mkv", 30.0, 1));
  ASSERT_FALSE(analysis);
  // The tool itself succeeds here, so the error is of the probe kind and carries no exit code.
  EXPECT_EQ(analysis.error(), AppError::probe("volumedetect did not return mean/max volume"));
  EXPECT_EQ(test::read_lines(tools / "runs.log").size(), 1u);
}

TEST(AnalyzeFakeToolTest, SilenceReadsAsMinus100) {
  test::TempDir tools;
  write_counting_ffmpeg(tools.path(), 0, "mean_volume: -inf dB\\nmax_volume: -inf dB\\n");
  asio::thread_pool pool{2};
  auto runner = new_ffmpeg_runner(nullptr, tools.path());
  auto analysis = test::wait_for(pool, analyze_segments(*runner, "/films/a.mkv", 30.0, 1));
  ASSERT_TRUE(analysis) << app_error_message(analysis.error());
  for (const auto& segment : analysis->segments) {
    // The finite floor keeps the later arithmetic defined: -100 - (-100) gives the 0 dB spread
    // expected below, whereas subtracting two infinities would give NaN.
    EXPECT_EQ(segment.mean_volume_db, -100.0);
    EXPECT_EQ(segment.max_volume_db, -100.0);
  }
  // Even dynamics, no speech deficit.
  ASSERT_TRUE(analysis->suggested_preset);
  EXPECT_EQ(analysis->suggested_preset->preset, Preset::Gentle);
  EXPECT_EQ(analysis->suggested_preset->reason, "Relatively even dynamics (0 dB spread)");
}

}  // namespace
}  // namespace qdrc
