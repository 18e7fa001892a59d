// The end of a film sounds as loud as its body: two cuts of one 5.1 film, 60 s and 120 s with
// the same first minute, processed by the job, must match second by second over the last
// 20 s of the shorter one (the speech band's look-ahead ends there, and amix must not drop
// what the other bands hold while it waits).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "jobs_integration_support.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

// A film-like 5.1(side) bed: music tones with a slow swell and noise on the front pair, gated
// speech-band noise on the centre (syllables, phrases and a slow change of level that the
// speech band's normaliser follows), a pulsing LFE and a quiet ambience on the sides.
std::vector<std::string> film_args(double seconds, const fs::path& output) {
  const std::string d = std::to_string(seconds);
  return {"-f",
          "lavfi",
          "-i",
          "anoisesrc=d=" + d + ":c=pink:r=48000:a=0.3:s=7",
          "-f",
          "lavfi",
          "-i",
          "anoisesrc=d=" + d + ":c=white:r=48000:a=0.2:s=11",
          "-f",
          "lavfi",
          "-i",
          "aevalsrc=0.25*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*0.07*t))|0.25*sin(2*PI*330*t)*(0.6+"
          "0.4*sin(2*PI*0.05*t))|0.4*sin(2*PI*45*t)*gt(sin(2*PI*0.2*t)\\,0.5):d=" +
              d + ":s=48000",
          "-filter_complex",
          "[1]bandpass=f=1000:w=1800,volume='0.3+0.7*gt(sin(2*PI*4*t),0)*gt(sin(2*PI*0.13*t),-0."
          "3)*(0.5+0.5*sin(2*PI*0.031*t))':eval=frame[sp];[0]asplit=3[n1][n2][n3];[2]"
          "channelsplit=channel_layout=3.0[t1][t2][t3];[n1]lowpass=f=3000,volume=0.3[a];[t1][a]"
          "amix=inputs=2:normalize=0[fl];[n2]highpass=f=200,volume=0.3[b];[t2][b]amix=inputs=2:"
          "normalize=0[fr];[n3]volume=0.15,asplit[sl][sr0];[sr0]adelay=13[sr];[fl][fr][sp][t3]["
          "sl][sr]join=inputs=6:channel_layout=5.1(side)[o]",
          "-map",
          "[o]",
          "-c:a",
          "pcm_s16le",
          output.string()};
}

// The level of each whole second over all channels (dBFS RMS).
std::vector<double> levels_per_second(const fs::path& file, const fs::path& log) {
  auto run = test::run_command(
      {test::real_tool("ffmpeg"), "-hide_banner", "-nostdin", "-v", "error", "-i", file.string(),
       "-af",
       "asetnsamples=n=48000,astats=metadata=1:reset=1:measure_overall=RMS_level:measure_"
       "perchannel=none,ametadata=mode=print:key=lavfi.astats.Overall.RMS_level:file=" +
           log.string(),
       "-f", "null", "-"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<double> levels;
  const std::string text = test::read_file(log);
  const std::regex value("RMS_level=(-?[0-9.]+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), value);
       it != std::sregex_iterator(); ++it) {
    levels.push_back(std::stod((*it)[1].str()));
  }
  return levels;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

class EndOfFileTest : public test::QueueFixture {};

TEST_F(EndOfFileTest, TheLastSecondsOfAFilmKeepTheirLevel) {
  const fs::path long_cut = dir / "film-long.wav";
  const fs::path short_cut = dir / "film-short.wav";
  ASSERT_TRUE(test::make_media(film_args(120, long_cut)));
  ASSERT_TRUE(test::make_media({"-i", long_cut.string(), "-af", "atrim=end_sample=2880000", "-c:a",
                                "pcm_s16le", short_cut.string()}));
  const JobRecord long_job = enqueue(long_cut);
  const JobRecord short_job = enqueue(short_cut);
  ASSERT_TRUE(run_all().ok());
  for (const auto& job : {long_job, short_job}) {
    ASSERT_EQ(record(job.job_id).status, JobStatus::Completed)
        << record(job.job_id).error.value_or("");
  }

  const std::vector<double> long_levels =
      levels_per_second(long_job.settings.output_path, dir / "l.txt");
  const std::vector<double> short_levels =
      levels_per_second(short_job.settings.output_path, dir / "s.txt");
  ASSERT_GE(long_levels.size(), 120u);
  ASSERT_GE(short_levels.size(), 60u);
  std::vector<double> difference;
  for (std::size_t second = 0; second < 60; ++second) {
    difference.push_back(short_levels[second] - long_levels[second]);
  }
  // Each cut has its own loudness gain: only the shape over time is compared.
  const double offset =
      median(std::vector<double>(difference.begin() + 5, difference.begin() + 25));
  // loudnorm's dynamic mode ends its own last two seconds differently (its look-ahead is 3 s),
  // which a loudnorm-only two-pass run of the same cuts shows too: those are left out.
  for (std::size_t second = 40; second < 58; ++second) {
    EXPECT_NEAR(difference[second] - offset, 0.0, 0.5) << "second " << second;
  }
}

}  // namespace
}  // namespace qdrc
