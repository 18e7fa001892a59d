// The DRC limiter on a surround stream whose loudest peak is on the centre: a short 5.1 signal
// with quiet fronts, a modulated centre tone and one centre burst near full scale, through the
// real graph and the two loudness passes as a job runs them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "audio/graph.hpp"
#include "audio/loudness.hpp"
#include "audio/presets.hpp"
#include "graph_tools.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

// 4 s of 5.1: fronts, LFE and backs faint sines; the centre a 300 Hz tone swelling at 3 Hz with
// an 80 ms 1 kHz burst at 0.95 from 2 s on. The centre lift takes the burst over the limit.
bool make_centre_burst(const std::filesystem::path& file) {
  auto sine = [](int hz) { return "0.003*sin(" + std::to_string(hz) + "*2*PI*t)"; };
  const std::string centre =
      "0.05*sin(300*2*PI*t)*(1.2+sin(3*2*PI*t))+"
      "if(between(t\\,2\\,2.08)\\,0.95*sin(1000*2*PI*t)\\,0)";  // commas escaped for lavfi
  const std::string source = "aevalsrc=" + sine(330) + "|" + sine(440) + "|" + centre + "|" +
                             sine(50) + "|" + sine(550) + "|" + sine(660) + ":s=48000:d=4:c=5.1";
  return test::make_media({"-f", "lavfi", "-i", source, "-c:a", "pcm_f32le", file.string()});
}

// The centre channel of the graph's output as 32-bit float samples.
std::vector<float> centre_samples(const std::filesystem::path& file, const FilterGraph& graph) {
  const test::CommandResult run = test::run_command(
      {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-i", file.string(),
       "-filter_complex", graph.text + ";[" + graph.label + "]pan=mono|c0=FC[centre]", "-map",
       "[centre]", "-f", "f32le", "-"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<float> samples(run.out.size() / sizeof(float));
  std::memcpy(samples.data(), run.out.data(), samples.size() * sizeof(float));
  return samples;
}

// Neighbouring samples of opposite sign, both beyond half the limit: no band-limited signal of
// this test moves that far in one sample, a flipped run of samples does.
int sign_flips_at_limit(const std::vector<float>& samples, double limit) {
  int flips = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double before = samples[i - 1];
    const double now = samples[i];
    if (before * now < 0 && std::abs(before) > limit / 2 && std::abs(now) > limit / 2) ++flips;
  }
  return flips;
}

// The true peak (dBTP) that ebur128 reports in its summary for the output pad `label` of
// `filter_complex` run over `file`; NaN when the log has none.
double true_peak(const std::filesystem::path& file, const std::string& filter_complex,
                 const std::string& label) {
  const test::CommandResult run = test::run_command(
      {"ffmpeg", "-hide_banner", "-nostdin", "-i", file.string(), "-filter_complex",
       filter_complex + ";[" + label + "]ebur128=peak=true[metered]", "-map", "[metered]", "-f",
       "null", "-"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::size_t section = run.err.rfind("True peak:");
  if (section == std::string::npos) return std::nan("");
  const std::size_t peak = run.err.find("Peak:", section);
  if (peak == std::string::npos) return std::nan("");
  return std::stod(run.err.substr(peak + 5));
}

class LimiterRealTest : public ::testing::TestWithParam<Preset> {
 protected:
  test::TempDir dir;
  asio::thread_pool pool{2};
  FfmpegRunnerPtr runner = test::real_runner();
};

TEST_P(LimiterRealTest, CentrePeakGivesNoClickAndStaysUnderTheTruePeakTarget) {
  const std::filesystem::path source = dir / "centre_burst.wav";
  ASSERT_TRUE(make_centre_burst(source));
  Result<MediaInfo> info = test::probe(pool, *runner, source);
  ASSERT_TRUE(info.ok()) << app_error_message(info.error());
  const AudioStreamInfo& stream = info->audio.value();
  const FilterOptions options =
      build_filter_options(GetParam(), 50, 0, "surround", stream, FilterSwitches{});
  const FilterGraph graph = build_filter_graph(options, stream.index);
  const double limit = GetParam() == Preset::Strong ? 0.93 : 0.95;

  // Three independent runs over the same source, side by side.
  auto centre = std::async(std::launch::async, [&] { return centre_samples(source, graph); });
  auto drc_peak =
      std::async(std::launch::async, [&] { return true_peak(source, graph.text, graph.label); });
  // The job's two passes: measure, then normalise linearly and write at the source rate.
  Result<std::string> first =
      test::run_ffmpeg(pool, *runner,
                       {"-hide_banner", "-nostdin", "-i", source.string(), "-filter_complex",
                        build_first_pass_filter(graph).text, "-map", "[lnout]", "-f", "null", "-"});

  const std::vector<float> samples = centre.get();
  ASSERT_GT(samples.size(), 48000u * 3);
  EXPECT_EQ(sign_flips_at_limit(samples, limit), 0);
  // The limiter's own output: within the limit, give or take the inter-sample overshoot of a
  // band-limited signal. (A click put +1.7 dBTP here.)
  EXPECT_LE(drc_peak.get(), 0.0);

  ASSERT_TRUE(first.ok()) << app_error_message(first.error());
  Result<LoudnormMeasurement> measured = parse_loudnorm_json(*first);
  ASSERT_TRUE(measured.ok()) << app_error_message(measured.error());
  const std::optional<FilterGraph> second = build_second_pass_filter(graph, *measured);
  ASSERT_TRUE(second.has_value());
  const std::string resampled = second->text + ";[" + second->label + "]aresample=48000[out]";
  EXPECT_LE(true_peak(source, resampled, "out"), -1.9);
}

INSTANTIATE_TEST_SUITE_P(BalancedAndStrong, LimiterRealTest,
                         ::testing::Values(Preset::Balanced, Preset::Strong),
                         [](const ::testing::TestParamInfo<Preset>& info) {
                           return std::string(preset_name(info.param));
                         });

}  // namespace
}  // namespace qdrc
