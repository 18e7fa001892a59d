/*
 * Checks audio analysis from its small parts up: where the measuring windows start, the ffmpeg
 * arguments for one window, the parsing of volumedetect's report, the choice of four windows and
 * the preset suggested from them. Those parts are called as plain functions on hand-made numbers,
 * so ffmpeg is not needed. The fixture at the end drives the analyze_segments coroutine on a
 * thread pool with an empty tools folder. There the error alone tells whether the call stopped
 * before its first run or at it.
 */
#include "audio/analyze.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include "base/text/text.hpp"
#include "ffmpeg/runner.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

// NaN makes ordinary comparisons false, so it shows which branch is taken when no comparison can
// hold.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Runs a task to its end on the pool (asio's future needs a default-constructible value).
template <class T>
T wait_for(asio::thread_pool& pool, Task<T> task) {
  // The task comes in as a parameter and not as a capture: parameters live in the coroutine's
  // frame, while captures would stay in the lambda object, which may be gone when the coroutine
  // resumes.
  auto wrapped = [](Task<T> inner) -> Task<std::optional<T>> {
    co_return co_await std::move(inner);
  };
  return *block_on(pool.get_executor(), wrapped(std::move(task)));
}

// Rounding to three decimals, the form the -ss argument uses, lets thirds such as 19.9666... be
// compared as text without a tolerance.
std::vector<std::string> starts_text(double duration) {
  std::vector<std::string> out;
  for (double s : analysis_window_starts(duration)) out.push_back(format_fixed(s, 3));
  return out;
}

// The expected counts fit one window per 30 seconds, held between 3 and 48. So 59.9 s gives 3
// windows with a step of 59.9 / 3 = 19.967, and 150 s gives 5 with a step of 30.
TEST(AnalysisWindowsTest, CountAndStartsFollowTheDuration) {
  EXPECT_EQ(starts_text(30.0), (std::vector<std::string>{"0.000", "10.000", "20.000"}));
  EXPECT_EQ(starts_text(59.9), (std::vector<std::string>{"0.000", "19.967", "39.933"}));
  EXPECT_EQ(starts_text(100.0), (std::vector<std::string>{"0.000", "33.333", "66.667"}));
  EXPECT_EQ(starts_text(150.0),
            (std::vector<std::string>{"0.000", "30.000", "60.000", "90.000", "120.000"}));

  const auto day = analysis_window_starts(1440.0);
  ASSERT_EQ(day.size(), 48u);
  EXPECT_EQ(day[1], 30.0);
  EXPECT_EQ(day[47], 47 * 30.0);

  // Two hours at one window per 30 s would be 240; the cap of 48 widens the step to 7200 / 48 =
  // 150 s.
  const auto film = analysis_window_starts(7200.0);
  ASSERT_EQ(film.size(), 48u);  // not 240
  EXPECT_EQ(film[1], 150.0);
  // The cap has to act before any conversion to an integer type, because converting a double
  // outside the target's range is undefined in C++.
  EXPECT_EQ(analysis_window_starts(1e300).size(), 48u);  // beyond the integer range
}

// Adding the step again and again would gather a rounding error with each window. The comparison
// is exact and 1000 / 3 gives a step without an exact binary form, so an accumulating loop can
// drift away from i * step and fail.
TEST(AnalysisWindowsTest, StartsAreMultipliedNotAccumulated) {
  const double duration = 1000.0 / 3.0;
  const auto starts = analysis_window_starts(duration);
  const double step = duration / static_cast<double>(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i)
    EXPECT_EQ(starts[i], static_cast<double>(i) * step);
}

// The order matters to ffmpeg: -ss and -t stand before -i, so they seek and limit the input
// itself. The path is one list element, which is why its space needs no quoting. The output goes
// to the null muxer, since the result wanted is volumedetect's report and not a media file.
TEST(MeasureSegmentArgsTest, FullBandAndSpeechBandLists) {
  EXPECT_EQ(measure_segment_args(std::nullopt, "/films/a b.mkv", 100.0 / 3.0, 10.0, 2),
            (std::vector<std::string>{"-hide_banner", "-nostdin", "-ss", "33.333", "-t", "10.000",
                                      "-i", "/films/a b.mkv", "-vn", "-sn", "-dn", "-map", "0:2",
                                      "-af", "volumedetect", "-f", "null", "-"}));
  // The speech filter is joined to volumedetect with a comma inside one -af value, so the list
  // keeps its 18 elements. It comes first in the chain, so the levels are measured on the filtered
  // sound. Index 3 is the seek, 12 the stream and 14 the filter.
  const auto speech = measure_segment_args(std::string(kSpeechBandFilter), "/f.mkv", 0.0, 10.0, 0);
  ASSERT_EQ(speech.size(), 18u);
  EXPECT_EQ(speech[14], std::string(kSpeechBandFilter) + ",volumedetect");
  EXPECT_EQ(speech[3], "0.000");
  EXPECT_EQ(speech[12], "0:0");
}

TEST(MeasureSegmentArgsTest, SeekIsRoundedHalfToEven) {
  EXPECT_EQ(measure_segment_args(std::nullopt, "x", 0.0625, 10.0, 0)[3], "0.062");
  EXPECT_EQ(measure_segment_args(std::nullopt, "x", 0.1875, 10.0, 0)[3], "0.188");
}

// Surrounding white space, Unicode spaces included, is ignored and the " dB" suffix is optional
// but exact. Negative infinity in any tested letter case becomes -100.0, a finite level that can
// still be sorted and subtracted.
TEST(ParseDbValueTest, Table) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"-24.7 dB", -24.7},
      {"  -12.5 dB  ", -12.5},
      {"\t-12.5 dB\r", -12.5},
      {"-12.5dB", std::nullopt},  // the suffix needs its space
      {"-12.5 db", std::nullopt},
      {"-12.5 DB", std::nullopt},
      {"-inf dB", -100.0},
      {"-INF dB", -100.0},
      {"-Inf", -100.0},
      {"0", 0.0},
      {"+3.", 3.0},
      {".5 dB", 0.5},
      {"1e2 dB", 100.0},
      {"", std::nullopt},
      {" dB", std::nullopt},
      {"abc", std::nullopt},
      {"-24.7 dB extra", std::nullopt},
      {"\xC2\xA0-3 dB\xE3\x80\x80", -3.0},  // no-break space and ideographic space
  };
  // The brackets in the message make leading and trailing white space visible when a case fails.
  for (const auto& c : cases) EXPECT_EQ(parse_db_value(c.text), c.value) << "[" << c.text << "]";

  // Only the negative infinity is replaced by a number; a positive one comes through as it is. NaN
  // cannot sit in the table above because it is not equal to itself.
  auto inf = parse_db_value("inf dB");
  ASSERT_TRUE(inf);
  EXPECT_TRUE(std::isinf(*inf) && *inf > 0);
  auto nan = parse_db_value("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

// The report mixes progress output, other statistics and \r\n line ends. The values must be found
// after their markers behind the filter's prefix, and the leftover \r must not spoil the number.
TEST(ParseVolumedetectTest, ReadsTheReport) {
  const std::string report =
      "size=N/A time=00:00:10.00 bitrate=N/A speed= 512x\r\n"
      "[Parsed_volumedetect_0 @ 0x55d] n_samples: 160000\r\n"
      "[Parsed_volumedetect_0 @ 0x55d] mean_volume: -24.7 dB\r\n"
      "[Parsed_volumedetect_0 @ 0x55d] max_volume: -3.1 dB\r\n"
      "[Parsed_volumedetect_0 @ 0x55d] histogram_3db: 12\n";
  auto levels = parse_volumedetect_output(report);
  ASSERT_TRUE(levels);
  EXPECT_EQ(*levels, (VolumeLevels{-24.7, -3.1}));
}

// For silence, both levels come out as -100.0. The second line has no newline at its end and still
// counts.
TEST(ParseVolumedetectTest, SilenceAndRules) {
  auto silent = parse_volumedetect_output("mean_volume: -inf dB\nmax_volume: -INF dB");
  ASSERT_TRUE(silent);
  EXPECT_EQ(*silent, (VolumeLevels{-100.0, -100.0}));

  // A value runs to the next occurrence of its own marker in the line, or to the line's end.
  auto one_line =
      parse_volumedetect_output("mean_volume: -5 dB mean_volume: -6 dB\nmax_volume: -1 dB");
  ASSERT_TRUE(one_line);
  EXPECT_EQ(one_line->mean_db, -5.0);
  auto same_line = parse_volumedetect_output("x mean_volume: -5 dB\nmax_volume: -1 dB");
  ASSERT_TRUE(same_line);
  EXPECT_EQ(same_line->mean_db, -5.0);

  // A later unreadable value clears an earlier one.
  EXPECT_FALSE(
      parse_volumedetect_output("mean_volume: -5 dB\nmax_volume: -1 dB\n"
                                "mean_volume: n/a\n"));
  // The last readable occurrence wins.
  auto last =
      parse_volumedetect_output("mean_volume: -5 dB\nmax_volume: -1 dB\nmean_volume: -7 dB");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->mean_db, -7.0);
}

// One level without the other is useless to the later steps, so a half report fails with the same
// error as an empty one.
TEST(ParseVolumedetectTest, MissingValuesFail) {
  for (const char* text : {"", "mean_volume: -20 dB\n", "max_volume: -2 dB", "nothing here\n"}) {
    auto levels = parse_volumedetect_output(text);
    ASSERT_FALSE(levels) << text;
    EXPECT_EQ(levels.error(), AppError::probe("volumedetect did not return mean/max volume"));
  }
}

// Short rows let the window lists below read as tables: start, mean, max, then the mean of the
// speech band.
SegmentLevels window(double start, double mean, double max, double speech) {
  return {start, mean, max, speech};
}

// The result order is fixed as quiet, typical, loud, dialogue, and later tests index by it.
// Sorted, the means are -30, -20, -10, -5, and position 4 / 2 = 2 gives -10. One window may fill
// two roles: the one at 20 is both typical and dialogue.
TEST(PickSegmentsTest, MedianIsTheUpperMiddleAndTypicalIsClosest) {
  const std::vector<SegmentLevels> windows = {window(0, -30, -10, -40), window(10, -20, -8, -30),
                                              window(20, -10, -2, -20), window(30, -5, -1, -9)};
  const auto segments = pick_segments(windows);
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[0].kind, SegmentKind::Quiet);
  EXPECT_EQ(segments[0].start_secs, 0);
  EXPECT_EQ(segments[1].kind, SegmentKind::Typical);
  EXPECT_EQ(segments[1].start_secs, 20);  // median -10 (position 2 of the sorted means)
  EXPECT_EQ(segments[2].kind, SegmentKind::Loud);
  EXPECT_EQ(segments[2].start_secs, 30);
  EXPECT_EQ(segments[3].kind, SegmentKind::DialogueMusic);
  // Candidates within 8 dB of -10: -10 (gap 10) and -5 (gap 4); -20 is 10 away.
  EXPECT_EQ(segments[3].start_secs, 20);
  // The chosen window's own levels travel with it, not just its start.
  EXPECT_EQ(segments[3].speech_band_mean_db, -20);
  EXPECT_EQ(segments[3].max_volume_db, -2);
}

// Loud goes by the maximum and not the mean, so the windows at 0 and 20 tie at -3 although their
// means are 20 dB apart. Quiet keeps the first of equals and loud the last, so swapping < for <=
// in either search changes the outcome.
TEST(PickSegmentsTest, TiesPickEarliestQuietAndLatestLoud) {
  const std::vector<SegmentLevels> windows = {window(0, -40, -3, -45), window(10, -40, -6, -45),
                                              window(20, -20, -3, -25)};
  const auto segments = pick_segments(windows);
  EXPECT_EQ(segments[0].start_secs, 0);   // quiet: the earlier of two -40
  EXPECT_EQ(segments[2].start_secs, 20);  // loud: the later of two -3
  // median -40: typical the earlier of the two at distance 0.
  EXPECT_EQ(segments[1].start_secs, 0);
}

// An upper-middle median is itself one of the means, so with finite levels some window lies at
// distance 0 from it. The speech level is 0 throughout because these checks look only at the
// typical pick.
TEST(PickSegmentsTest, TypicalTieTakesTheEarliest) {
  const std::vector<SegmentLevels> windows = {window(0, -30, -1, 0), window(10, -20, -1, 0),
                                              window(20, -25, -1, 0), window(30, -15, -1, 0),
                                              window(40, -35, -1, 0)};
  // Sorted: -35 -30 -25 -20 -15, median -25 (window 20).
  EXPECT_EQ(pick_segments(windows)[1].start_secs, 20);
  const std::vector<SegmentLevels> even = {window(0, -30, -1, 0), window(10, -20, -1, 0)};
  // median -20 (upper middle); typical the window at -20.
  EXPECT_EQ(pick_segments(even)[1].start_secs, 10);
}

// Among windows less than 8 dB from the median, the largest gap between full-band mean and
// speech-band mean wins. The gaps here are 32, 5, 5 and 2.
TEST(PickDialogueMusicTest, CandidatesAndTies) {
  // median -20: the window at exactly 8 dB (-28) is not a candidate although its gap is largest.
  const std::vector<SegmentLevels> windows = {window(0, -28, -1, -60), window(10, -20, -1, -25),
                                              window(20, -15, -1, -20), window(30, -22, -1, -24)};
  auto pick = pick_dialogue_music_segment(windows, -20);
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->start_secs, 20);  // gaps 5 and 5: the later wins
  // Moving the median to -20.5 brings -28 to a distance of 7.5, inside the limit, and its gap of
  // 32 then wins.
  auto just_inside = pick_dialogue_music_segment(windows, -20.5);
  ASSERT_TRUE(just_inside);
  EXPECT_EQ(just_inside->start_secs, 0);

  // The distance to a NaN median is NaN, which is not below 8, so no window qualifies, just as
  // with an empty list.
  EXPECT_FALSE(pick_dialogue_music_segment(windows, kNaN));
  EXPECT_FALSE(pick_dialogue_music_segment({}, -20));
}

// With NaN means there is no dialogue candidate, and the typical window is used again under the
// dialogue kind, so callers still get four segments. The starts are compared with each other
// because the order of NaN means is not what this test fixes.
TEST(PickSegmentsTest, DialogueFallsBackToTypicalWithoutCandidates) {
  const std::vector<SegmentLevels> windows = {window(0, kNaN, -1, -5), window(10, kNaN, -2, -5),
                                              window(20, kNaN, -3, -5)};
  const auto segments = pick_segments(windows);
  EXPECT_EQ(segments[3].start_secs, segments[1].start_secs);
  EXPECT_EQ(segments[3].kind, SegmentKind::DialogueMusic);
}

// The start is 0 throughout, since the suggestion tests vary levels and kinds only.
PreviewSegment seg(SegmentKind kind, double mean, double max, double speech = 0) {
  return {kind, 0.0, mean, max, speech};
}

// quiet mean, loud max and the dialogue window's mean and speech-band mean.
std::vector<PreviewSegment> levels(double quiet_mean, double loud_max, double dialogue_mean,
                                   double dialogue_speech) {
  // The -99 values fill fields that the suggestion should not use. If a rule read the typical
  // segment or the loud mean by mistake, the spread would shift far enough to fail the tables
  // below.
  return {seg(SegmentKind::Quiet, quiet_mean, -1), seg(SegmentKind::Typical, -99, -99, -99),
          seg(SegmentKind::Loud, -99, loud_max),
          seg(SegmentKind::DialogueMusic, dialogue_mean, -1, dialogue_speech)};
}

TEST(SuggestPresetTest, RuleTable) {
  const struct {
    double quiet_mean, loud_max, deficit;
    Preset preset;
    const char* confidence;
    const char* reason;
  } cases[] = {
      // peak -3.0 and spread 35.0: neither strong comparison holds.
      {-38.0, -3.0, 0.0, Preset::Balanced, "medium", "Moderate dynamic range (35 dB spread)"},
      {-20.0, -2.9, 0.0, Preset::Strong, "medium",
       "Wide dynamic range (17 dB spread) or very loud peaks (-3 dB)"},
      {-46.0, -10.0, 0.0, Preset::Strong, "medium",
       "Wide dynamic range (36 dB spread) or very loud peaks (-10 dB)"},
      {-30.0, -10.0, 6.5, Preset::Balanced, "low",
       "Dialogue buried under music (6 dB speech deficit)"},
      {-30.0, -10.0, 7.5, Preset::Balanced, "low",
       "Dialogue buried under music (8 dB speech deficit)"},
      {-32.5, -10.0, 6.0, Preset::Balanced, "low", "Moderate dynamic range (22 dB spread)"},
      {-32.0, -10.0, 0.0, Preset::Gentle, "low", "Relatively even dynamics (22 dB spread)"},
      {-20.0, -10.0, 2.0, Preset::Gentle, "high", "Relatively even dynamics (10 dB spread)"},
      {-10.0, -10.4, 0.0, Preset::Gentle, "high", "Relatively even dynamics (-0 dB spread)"},
  };
  for (const auto& c : cases) {
    // With the dialogue mean fixed at -20, a deficit of 6.5 becomes a speech level of -26.5. These
    // deficits are exact in binary, so the equality check on the result holds.
    const auto suggestion = suggest_preset(levels(c.quiet_mean, c.loud_max, -20, -20 - c.deficit));
    ASSERT_TRUE(suggestion);
    EXPECT_EQ(suggestion->preset, c.preset) << c.reason;
    EXPECT_EQ(suggestion->confidence, c.confidence) << c.reason;
    EXPECT_EQ(suggestion->reason, c.reason);
    EXPECT_EQ(suggestion->dynamic_range_db, c.loud_max - c.quiet_mean);
    EXPECT_EQ(suggestion->speech_deficit_db, c.deficit);
  }
}

// Confidence is low near the middle spreads and rises away from them: high below 15, medium up to
// 18, low until 26, medium from there to 40 and high above. The four whole-number rows fix which
// side each limit belongs to.
TEST(SuggestPresetTest, ConfidenceBoundaries) {
  const struct {
    double spread;
    const char* confidence;
  } cases[] = {{14.9, "high"}, {15.0, "medium"}, {18.0, "medium"}, {18.1, "low"},
               {25.9, "low"},  {26.0, "medium"}, {40.0, "medium"}, {40.1, "high"}};
  for (const auto& c : cases) {
    // loud max -50 keeps the peak rule out; quiet mean sets the spread.
    const auto suggestion = suggest_preset(levels(-50.0 - c.spread, -50.0, -20, -20));
    ASSERT_TRUE(suggestion);
    EXPECT_EQ(suggestion->confidence, c.confidence) << c.spread;
  }
  // A NaN quiet mean makes the spread NaN. No limit is then met, and the result falls through to
  // gentle with high confidence.
  const auto nan = suggest_preset(levels(kNaN, -50.0, -20, -20));
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->confidence, "high");
  EXPECT_EQ(nan->preset, Preset::Gentle);
}

// The typical segment is not needed: the shuffled list leaves it out and still gets a suggestion.
// Its spread is -10 - (-20) = 10; taking the later quiet segment at -90 would give 80.
TEST(SuggestPresetTest, UsesTheFirstOfEachKindAndNeedsAllThree) {
  auto segments = levels(-20, -10, -20, -20);
  EXPECT_FALSE(suggest_preset(std::span(segments).first(3)));  // no dialogue_music
  EXPECT_FALSE(suggest_preset({}));
  // A second quiet segment later in the list is ignored; order does not matter otherwise.
  std::vector<PreviewSegment> shuffled = {segments[3], segments[2], segments[0],
                                          seg(SegmentKind::Quiet, -90, -1)};
  const auto suggestion = suggest_preset(shuffled);
  ASSERT_TRUE(suggestion);
  EXPECT_EQ(suggestion->dynamic_range_db, 10.0);
}

// The member order matters: the runner is built from the folder's path, so the folder must come
// first. Destruction runs backwards, so the runner goes before the pool and the folder.
class AnalyzeNoRunTest : public ::testing::Test {
 protected:
  test::TempDir empty_tools;
  asio::thread_pool pool{2};
  FfmpegRunnerPtr runner = new_ffmpeg_runner(nullptr, empty_tools.path());

  Result<AudioAnalysis> analyze(double duration) {
    return wait_for(pool, analyze_segments(*runner, "/films/x.mkv", duration, 1));
  }
};

TEST_F(AnalyzeNoRunTest, TooShortFailsBeforeAnyRun) {
  // Any run would fail with "Failed to load sidecar": the folder holds no tools.
  const AppError too_short =
      AppError::probe("File too short for segment analysis (minimum 30 seconds)");
  // A bare duration < 30 check would let NaN and infinity through, yet both must give the same
  // error as a short file.
  for (double duration : {29.999, 0.0, -5.0, kNaN, std::numeric_limits<double>::infinity()}) {
    auto analysis = analyze(duration);
    ASSERT_FALSE(analysis) << duration;
    EXPECT_EQ(analysis.error(), too_short) << duration;
  }
  auto thirty = analyze(30.0);
  ASSERT_FALSE(thirty);
  EXPECT_NE(thirty.error(), too_short);  // exactly 30 passes and reaches the first run
  EXPECT_EQ(thirty.error().kind(), ErrorKind::Ffmpeg);
}

// At 60 s the duration check passes. The path is element 7 of the list that measure_segment_args
// builds, hence arg[7]. The denial is reported although the tools folder is empty, so arguments
// are checked before the tool is looked up.
TEST_F(AnalyzeNoRunTest, DeniedPathFailsAtTheFirstRun) {
  auto analysis = wait_for(pool, analyze_segments(*runner, "/films/color=red/x.mkv", 60.0, 1));
  ASSERT_FALSE(analysis);
  EXPECT_EQ(analysis.error(),
            AppError::ffmpeg("Denied FFmpeg argument pattern 'color=' in arg[7]"));
}

}  // namespace
}  // namespace qdrc
