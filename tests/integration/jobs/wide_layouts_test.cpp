// 7.1 outputs land at the target over all of their channels, also when the sound is only on
// channels loudnorm's own meter does not count: measured by FFmpeg's meter and by a BS.1770
// computation of the test's own over the decoded samples.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "jobs_integration_support.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

// BS.1770 K-weighting at 48 kHz: the shelf, then the high-pass.
struct Biquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double step(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Integrated loudness of interleaved 48 kHz 7.1 samples (FL FR FC LFE BL BR SL SR): 400 ms
// blocks every 100 ms, gated at -70 LUFS and 10 LU below the first mean; LFE not counted, the
// four surrounds weighted 1.41.
double bs1770_integrated(const std::vector<float>& samples) {
  constexpr std::size_t kChannels = 8;
  constexpr std::array<double, kChannels> kWeight = {1, 1, 1, 0, 1.41, 1.41, 1.41, 1.41};
  const std::size_t frames = samples.size() / kChannels;
  std::vector<std::array<double, kChannels>> squares(frames / 4800 + 1);
  for (std::size_t c = 0; c < kChannels; ++c) {
    Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                 0.73248077421585};
    Biquad high{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    for (std::size_t i = 0; i < frames; ++i) {
      const double y = high.step(shelf.step(samples[i * kChannels + c]));
      squares[i / 4800][c] += y * y;  // 100 ms steps
    }
  }
  std::vector<double> blocks;
  for (std::size_t step = 0; step + 4 <= frames / 4800; ++step) {
    double sum = 0;
    for (std::size_t c = 0; c < kChannels; ++c) {
      double energy = 0;
      for (std::size_t k = 0; k < 4; ++k) energy += squares[step + k][c];
      sum += kWeight[c] * energy / 19200.0;
    }
    blocks.push_back(sum);
  }
  const auto gated_mean = [&](double threshold) {
    double sum = 0;
    std::size_t count = 0;
    for (double z : blocks) {
      if (-0.691 + 10 * std::log10(z) > threshold) {
        sum += z;
        ++count;
      }
    }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
  };
  const double relative = -0.691 + 10 * std::log10(gated_mean(-70)) - 10;
  return -0.691 + 10 * std::log10(gated_mean(relative));
}

std::vector<float> decoded_samples(const fs::path& file) {
  auto run =
      test::run_command({test::real_tool("ffmpeg"), "-hide_banner", "-nostdin", "-v", "error", "-i",
                         file.string(), "-map", "0:a:0", "-f", "f32le", "-ar", "48000", "-"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<float> samples(run.out.size() / sizeof(float));
  std::memcpy(samples.data(), run.out.data(), samples.size() * sizeof(float));
  return samples;
}

struct WideCase {
  std::string name;
  std::string pan;  // of a pink-noise source with a tremolo
};

void PrintTo(const WideCase& c, std::ostream* out) {
  *out << c.name;
}

class WideLayouts : public test::QueueFixture, public ::testing::WithParamInterface<WideCase> {};

TEST_P(WideLayouts, SevenOneLandsAtTheTargetOverAllChannels) {
  const fs::path input = dir / "film71.wav";
  ASSERT_TRUE(test::make_media({"-f", "lavfi", "-i",
                                test::noise_source(20, 0.2, "0.7") + "," + GetParam().pan, "-c:a",
                                "pcm_s16le", input.string()}));
  const JobRecord job = enqueue(input);
  ASSERT_TRUE(run_all().ok());
  const JobRecord done = record(job.job_id);
  ASSERT_EQ(done.status, JobStatus::Completed) << done.error.value_or("");
  EXPECT_EQ(done.message, "Completed");
  EXPECT_NEAR(test::measure_lufs(done.settings.output_path), -23.0, 0.1 + 1e-9);
  EXPECT_NEAR(bs1770_integrated(decoded_samples(done.settings.output_path)), -23.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WideLayouts,
    ::testing::Values(
        WideCase{
            "EveryChannel",
            "pan=7.1|FL=c0|FR=0.9*c0|FC=c0|LFE=0.2*c0|BL=0.5*c0|BR=0.4*c0|SL=0.8*c0|SR=0.7*c0"},
        WideCase{"SidePairOnly", "pan=7.1|SL=c0|SR=0.9*c0"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qdrc
