// The loudness meter and the two loudnorm passes against the real ffmpeg on generated media
// of known level.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "audio/graph.hpp"
#include "audio/loudness.hpp"
#include "audio/presets.hpp"
#include "graph_tools.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixture that gives each test its own directory, pool and real runner. Members are destroyed in
// reverse order, so the runner and the pool's threads are gone before the directory that holds the
// media.
class LoudnessRealTest : public ::testing::Test {
 protected:
  // Blocks the calling thread until the meter is done and hands back errors as a Result, so a test
  // can inspect a failure. Call it from outside the pool: a pool thread waiting here would hold a
  // thread the task may need.
  Result<LoudnessStats> measure(const std::filesystem::path& file) {
    return test::wait_for(pool, measure_integrated_loudness(*runner, file.string()));
  }

  test::TempDir dir;
  asio::thread_pool pool{4};
  FfmpegRunnerPtr runner = test::real_runner();
};

TEST_F(LoudnessRealTest, MeterAgreesWithEbur128) {
  struct Case {
    const char* file;
    int channels;
    const char* layout;
    double amplitude;
  };
  // The amplitudes are peaks of -20, -10 and -30 dBFS. The extension picks the codec in
  // make_source; the 5.1 case needs WAV to keep its layout, which matters because the loudness sum
  // leaves out the LFE and weights the surrounds higher.
  for (const Case& c :
       {Case{"stereo_20.flac", 2, "stereo", 0.1}, Case{"mono_10.flac", 1, "mono", 0.316},
        Case{"surround_30.wav", 6, "5.1", 0.0316}}) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path file = dir / c.file;
    ASSERT_TRUE(test::make_source(file, c.channels, std::string(c.layout), 4.0, c.amplitude));
    Result<LoudnessStats> stats = measure(file);
    ASSERT_TRUE(stats.ok()) << app_error_message(stats.error());
    const double reference = test::measure_lufs(file);
    // Silence would read as -inf; stop here rather than compare against a reference that is no
    // number.
    ASSERT_TRUE(std::isfinite(reference));
    EXPECT_NEAR(stats->integrated_lufs, reference, 0.2);
    EXPECT_TRUE(std::isfinite(stats->short_term_lufs));
    // Despite its name, the field holds the gain up to -23 LUFS, never below zero. The stereo and
    // mono cases are louder than that and give 0; the surround case, near -26 LUFS, gives about 3
    // dB.
    EXPECT_DOUBLE_EQ(stats->gain_reduction_db, std::max(0.0, -23.0 - stats->integrated_lufs));
  }
}

TEST_F(LoudnessRealTest, SineOfKnownLevel) {
  // Two channels of sines at 330 and 440 Hz, each 0.1 peak (-20 dBFS): each channel's mean
  // square is 0.005, so the channel sum is 0.01 and the loudness about -0.691 + 10*log10(0.01)
  // = -20.7 LUFS (the K-weighting is within half a dB of flat there).
  const std::filesystem::path file = dir / "known.flac";
  ASSERT_TRUE(test::make_source(file, 2, std::string("stereo"), 4.0, 0.1));
  Result<LoudnessStats> stats = measure(file);
  ASSERT_TRUE(stats.ok()) << app_error_message(stats.error());
  EXPECT_NEAR(stats->integrated_lufs, -20.7, 0.7);
  // -23 - (-20.7) = -2.3 is clamped to 0. Even at the low end of the tolerance above, -21.4 LUFS,
  // the result is still exactly zero.
  EXPECT_DOUBLE_EQ(stats->gain_reduction_db, 0.0);

  const std::filesystem::path quiet = dir / "quiet.flac";
  // A tenth of the amplitude is 20 dB less, so -20.7 becomes -40.7 LUFS and the gain about 17.7
  // dB, which exercises the branch that isn't clamped.
  ASSERT_TRUE(test::make_source(quiet, 2, std::string("stereo"), 4.0, 0.01));
  Result<LoudnessStats> quiet_stats = measure(quiet);
  ASSERT_TRUE(quiet_stats.ok()) << app_error_message(quiet_stats.error());
  EXPECT_NEAR(quiet_stats->integrated_lufs, -40.7, 0.7);
  EXPECT_NEAR(quiet_stats->gain_reduction_db, -23.0 - quiet_stats->integrated_lufs, 1e-9);
}

TEST_F(LoudnessRealTest, MeterFailuresAreTheRunnersErrors) {
  // The file is never created: ffmpeg starts, fails to open it and exits, so the payload must
  // carry both the exit code line and the file name from the log.
  Result<LoudnessStats> missing = measure(dir / "absent.wav");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Ffmpeg);
  EXPECT_THAT(missing.error().payload(), HasSubstr("\nffmpeg ended with exit code "));
  EXPECT_THAT(missing.error().payload(), HasSubstr("absent.wav"));

  // Here the runner itself refuses the call because the path contains a denied pattern. The error
  // kind is the same as above, so only the text tells the two apart. The denial is also why
  // generated sources go through make_media and not through this runner.
  Result<LoudnessStats> denied = measure(dir / "lavfi.wav");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().kind(), ErrorKind::Ffmpeg);
  EXPECT_THAT(denied.error().payload(), HasSubstr("Denied FFmpeg argument pattern 'lavfi'"));

  // A file without audio: ffmpeg's ebur128 has nothing to attach to.
  const std::filesystem::path text = dir / "notes.txt";
  test::write_file(text, "not media\n");
  Result<LoudnessStats> not_media = measure(text);
  EXPECT_FALSE(not_media.ok());
}

// Filled by position in the case table, so the order of the fields matters.
struct TwoPassCase {
  // Also the stem of the input and output files. Cases run at the same time in one directory, so
  // it must be unique.
  const char* name;
  Preset preset;
  int channels;
  const char* layout;
  const char* mode;
  FilterSwitches switches;
  double amplitude;
};

// Pass 1 as the pipeline runs it, then an encode with the second-pass graph; the result is
// measured by ffmpeg's own meter.
std::optional<double> two_pass(asio::thread_pool& pool, FfmpegRunner& runner,
                               const test::TempDir& dir, const TwoPassCase& c) {
  const std::filesystem::path input = dir / (std::string(c.name) + ".wav");
  const std::filesystem::path output = dir / (std::string(c.name) + "_out.wav");
  // Returns empty without recording a failure; the caller's has_value check reports it.
  if (!test::make_source(input, c.channels, std::string(c.layout), 4.0, c.amplitude)) return {};
  Result<MediaInfo> info = test::probe(pool, runner, input);
  if (!info.ok()) {
    // ASSERT macros need a function returning void, so each failing step records its message with
    // ADD_FAILURE and returns empty.
    ADD_FAILURE() << app_error_message(info.error());
    return {};
  }
  const AudioStreamInfo& stream = info->audio.value();
  const FilterGraph graph = build_filter_graph(
      build_filter_options(c.preset, 50, 0, c.mode, stream, c.switches), stream.index);

  // Only the log of this pass counts: the audio goes to the null muxer, and loudnorm's measurement
  // is parsed from the text that run_ffmpeg returns.
  const FilterGraph pass1 = build_first_pass_filter(graph);
  Result<std::string> measured_log = test::run_ffmpeg(
      pool, runner,
      {"-hide_banner", "-nostdin", "-i", input.string(), "-vn", "-sn", "-dn", "-filter_complex",
       pass1.text, "-map", "[" + pass1.label + "]", "-f", "null", "-"});
  if (!measured_log.ok()) {
    ADD_FAILURE() << app_error_message(measured_log.error());
    return {};
  }
  Result<LoudnormMeasurement> measured = parse_loudnorm_json(*measured_log);
  if (!measured.ok()) {
    ADD_FAILURE() << app_error_message(measured.error());
    return {};
  }
  // Built from the original graph, not from pass1: the input runs through the same processing
  // again, so the measured values describe exactly the signal that loudnorm receives.
  std::optional<FilterGraph> pass2 = build_second_pass_filter(graph, *measured);
  if (!pass2) {
    ADD_FAILURE() << "unreadable measurement " << measured->input_i;
    return {};
  }
  // loudnorm puts out 192 kHz when it works dynamically, so -ar brings the file back to the source
  // rate.
  Result<std::string> encoded =
      test::run_ffmpeg(pool, runner,
                       {"-hide_banner", "-nostdin", "-y", "-i", input.string(), "-vn", "-sn", "-dn",
                        "-filter_complex", pass2->text, "-map", "[" + pass2->label + "]", "-ar",
                        "48000", "-c:a", "pcm_s16le", output.string()});
  if (!encoded.ok()) {
    ADD_FAILURE() << app_error_message(encoded.error());
    return {};
  }
  return test::measure_lufs(output);
}

TEST_F(LoudnessRealTest, TwoPassReachesTarget) {
  // Before processing the sources lie at roughly -27, -6 and -36 LUFS, so the target is approached
  // from both sides.
  const TwoPassCase cases[] = {
      {"balanced_stereo", Preset::Balanced, 2, "stereo", "surround", {}, 0.05},
      {"strong_51_to_stereo", Preset::Strong, 6, "5.1", "stereo", {true, false, true}, 0.3},
      {"gentle_51side_centre",
       Preset::Gentle,
       6,
       "5.1(side)",
       "surround",
       {false, true, false},
       0.01},
  };
  std::vector<std::future<std::optional<double>>> results;
  for (const TwoPassCase& c : cases) {
    // The async policy forces real threads; deferred runs would go one by one inside get(). If an
    // assertion below returns early, the futures' destructors still wait for the remaining runs,
    // so none outlives the pool or the directory they share by reference.
    results.push_back(
        std::async(std::launch::async, [&, c] { return two_pass(pool, *runner, dir, c); }));
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Traces belong to one thread: this one labels the checks here, not the failures recorded
    // inside two_pass.
    SCOPED_TRACE(cases[i].name);
    std::optional<double> lufs = results[i].get();
    ASSERT_TRUE(lufs.has_value());
    EXPECT_NEAR(*lufs, -23.0, 1.0);
  }
}

// A silent track measures -inf: loudnorm refuses such values, so there must be no second pass
// (the job is then encoded without normalisation) rather than a graph that fails the encode.
TEST_F(LoudnessRealTest, SilentTrackGetsNoSecondPass) {
  const std::filesystem::path input = dir / "silent.wav";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "3",
                                "-c:a", "pcm_s16le", input.string()}));
  FilterOptions options;
  const FilterGraph graph = build_filter_graph(options, 0);
  const FilterGraph pass1 = build_first_pass_filter(graph);
  Result<std::string> log =
      test::run_ffmpeg(pool, *runner,
                       {"-hide_banner", "-nostdin", "-i", input.string(), "-vn", "-sn", "-dn",
                        "-filter_complex", pass1.text, "-map", "[lnout]", "-f", "null", "-"});
  ASSERT_TRUE(log.ok()) << app_error_message(log.error());
  Result<LoudnormMeasurement> measured = parse_loudnorm_json(*log);
  ASSERT_TRUE(measured.ok()) << app_error_message(measured.error());
  // The fields are text, so parsing succeeds even for -inf; it is build_second_pass_filter that
  // has to turn the value down.
  EXPECT_EQ(measured->input_i, "-inf");
  EXPECT_FALSE(build_second_pass_filter(graph, *measured).has_value());

  // What ffmpeg says to the values as measured.
  const std::string refused =
      graph.text + ";[aout]loudnorm=I=-23:TP=-2:LRA=7:measured_I=" + measured->input_i +
      ":measured_TP=" + measured->input_tp + ":measured_LRA=" + measured->input_lra +
      ":measured_thresh=" + measured->input_thresh + ":offset=" + measured->target_offset +
      ":linear=true:print_format=summary[lnout]";
  Result<std::string> encode =
      test::run_ffmpeg(pool, *runner,
                       {"-hide_banner", "-nostdin", "-i", input.string(), "-filter_complex",
                        refused, "-map", "[lnout]", "-f", "null", "-"});
  // Shows that the refusal above is needed: -inf is outside the range loudnorm accepts for
  // measured_I, so the whole run fails and not just the normalisation.
  ASSERT_FALSE(encode.ok());
  EXPECT_THAT(encode.error().payload(), HasSubstr("measured_I"));
}

// The bounds of one gain as loudnorm's own second pass draws them, on each side of each: the
// peak after the gain at -2 dBTP, the range at 7 LU. (A track shorter than loudnorm's 3 s window
// gets one gain whatever its values.)
TEST_F(LoudnessRealTest, OneGainWhereLoudnormsSecondPassAppliesOne) {
  const std::filesystem::path input = dir / "noise.wav";
  // Five seconds, to stay clear of the 3 s window below which the values would not matter.
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i", "anoisesrc=d=5:c=pink:r=48000:a=0.1", "-c:a",
                                "pcm_s16le", input.string()}));
  // anull passes the noise through unchanged. The measurements below are made up and need not fit
  // it, since loudnorm chooses its mode from the values it is given.
  const FilterGraph graph{"[0:0]anull[aout]", "aout"};
  // The gain is -23 minus the first value. Row one: +4 dB takes the peak from -6.00 to exactly
  // -2.00, still allowed. Row two ends at -1.99, over the bound; row three exceeds the range. In
  // row four the gain is 3.99 and the peak -2.01, in row five 4.01 and -1.99. The last two rows
  // would fit both bounds, so only the unmeasured value decides.
  const LoudnormMeasurement cases[] = {
      {"-27.00", "-6.00", "7.00", "-37.00", "0.50"},
      {"-27.00", "-5.99", "7.00", "-37.00", "0.50"},
      {"-27.00", "-6.00", "7.01", "-37.00", "0.50"},
      {"-26.99", "-6.00", "7.00", "-37.00", "0.50"},
      {"-27.01", "-6.00", "7.00", "-37.00", "0.50"},
      // Values loudnorm takes for unmeasured.
      {"-27.00", "-6.00", "0.00", "-37.00", "0.50"},
      {"-27.00", "-6.00", "3.00", "-70.00", "0.50"},
  };
  for (const LoudnormMeasurement& m : cases) {
    SCOPED_TRACE(m.input_i + " " + m.input_tp + " " + m.input_lra);
    const std::optional<FilterGraph> second = build_second_pass_filter(graph, m);
    ASSERT_TRUE(second.has_value());
    Result<std::string> log =
        test::run_ffmpeg(pool, *runner,
                         {"-hide_banner", "-nostdin", "-i", input.string(), "-filter_complex",
                          second->text, "-map", "[" + second->label + "]", "-f", "null", "-"});
    ASSERT_TRUE(log.ok()) << app_error_message(log.error());
    const bool linear = log->find("Normalization Type:   Linear") != std::string::npos;
    // One of the two verdicts must be in the summary; otherwise a changed wording or spacing would
    // pass for Dynamic.
    ASSERT_TRUE(linear || log->find("Normalization Type:   Dynamic") != std::string::npos) << *log;
    // The expectation is ffmpeg's own verdict, not a table, so the prediction is held to what
    // loudnorm really does.
    EXPECT_EQ(second_pass_is_linear(m, 0), linear);
  }
}

}  // namespace
}  // namespace qdrc
