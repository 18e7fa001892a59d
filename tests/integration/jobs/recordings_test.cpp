// Recordings as a TV recorder or a download leaves them: a stretch without audio, packets the
// decoder drops, a change of layout or rate mid-stream. Each fixture carries a short tone every
// 5 s, so that where each part of the sound sits can be read in the output: the job must keep
// every tone where the source has it, from the first to the last, with all of the sound, in one
// layout and rate, normalised.
#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>

#include "library_media.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

constexpr int kMeterRate = 8000;

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// A 0.2 s tone of 1 kHz at the start of every 5 s of the part, silence between.
std::string tones(double seconds, const std::string& layout, int rate) {
  const std::string tone = "if(lt(mod(t\\,5)\\,0.2)\\,0.5*sin(2*PI*1000*t)\\,0)";
  std::string exprs = tone;
  if (layout == "5.1") exprs = tone + "|" + tone + "|" + tone + "|0|" + tone + "|" + tone;
  if (layout == "stereo") exprs = tone + "|" + tone;
  return "aevalsrc='" + exprs + "':s=" + std::to_string(rate) + ":c=" + layout +
         ":d=" + seconds_text(seconds);
}

// The sound of the file's first audio track on the file's own time line (from its start, gaps
// as silence), as mono samples at kMeterRate.
std::vector<float> timeline_samples(const fs::path& file) {
  auto decoded =
      test::run_command({test::real_tool("ffmpeg"), "-nostdin", "-v", "error", "-i", file.string(),
                         "-map", "0:a:0", "-af", "aresample=async=1:first_pts=0", "-ac", "1", "-ar",
                         std::to_string(kMeterRate), "-f", "f32le", "-"});
  std::vector<float> samples(decoded.out.size() / sizeof(float));
  std::memcpy(samples.data(), decoded.out.data(), samples.size() * sizeof(float));
  return samples;
}

// Where each tone begins, seconds from the file's start.
std::vector<double> tone_onsets(const std::vector<float>& samples) {
  float loudest = 0;
  for (float s : samples) loudest = std::max(loudest, std::fabs(s));
  std::vector<double> onsets;
  long last_loud = -10L * kMeterRate;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) < 0.2f * loudest) continue;
    if (static_cast<long>(i) - last_loud > kMeterRate) {
      onsets.push_back(static_cast<double>(i) / kMeterRate);
    }
    last_loud = static_cast<long>(i);
  }
  return onsets;
}

std::string onsets_text(const std::vector<double>& onsets) {
  std::string text;
  for (double t : onsets) text += seconds_text(t) + " ";
  return text;
}

struct Recording {
  std::string what;
  std::string name;
  // Makes the fixture in the folder.
  std::function<void(const fs::path& folder, const fs::path& file)> make;
  // The track changes its format: the meter's own decode would start its time line anew at the
  // change, so the tones are expected every 5 s from the first one, as the fixture lays them.
  bool changes_format = false;
};

// Where the source has its tones.
std::vector<double> expected_onsets(const Recording& recording, const fs::path& input) {
  std::vector<double> onsets = tone_onsets(timeline_samples(input));
  if (!recording.changes_format || onsets.empty()) return onsets;
  std::vector<double> laid;
  for (int k = 0; k < 8; ++k) laid.push_back(onsets.front() + 5.0 * k);
  return laid;
}

void make_ts_part(const fs::path& file, double seconds, const std::string& layout, int rate,
                  const std::string& codec, double offset) {
  test::make_media(test::joined(
      test::joined({"-f", "lavfi", "-i", tones(seconds, layout, rate), "-f", "lavfi", "-i",
                    test::video_source(seconds)},
                   test::fast_video_codec_args()),
      {"-c:a", codec, "-f", "mpegts", "-output_ts_offset", seconds_text(offset), file.string()}));
}

// Two broadcasts back to back in one transport stream, the second in another format.
void make_format_change(const fs::path& folder, const fs::path& file, const std::string& codec,
                        const std::string& first_layout, int first_rate,
                        const std::string& second_layout, int second_rate) {
  make_ts_part(folder / "part1.ts", 15, first_layout, first_rate, codec, 0);
  make_ts_part(folder / "part2.ts", 25, second_layout, second_rate, codec, 15);
  test::write_file(file,
                   test::read_file(folder / "part1.ts") + test::read_file(folder / "part2.ts"));
}

// 40 s of AAC in Matroska whose packets from 18 to 20 s are missing.
void make_gap_mkv(const fs::path&, const fs::path& file) {
  test::make_media(test::joined(
      test::joined({"-f", "lavfi", "-i", tones(40, "stereo", 48000), "-f", "lavfi", "-i",
                    test::video_source(40)},
                   test::fast_video_codec_args()),
      {"-af", "aselect='not(between(t\\,18\\,20))'", "-c:a", "aac", "-shortest", file.string()}));
}

// A transport stream whose audio packets over a few seconds mid-file have damaged payloads (a
// reception glitch): the decoder drops their frames.
void make_damaged_ts(const fs::path& folder, const fs::path& file) {
  make_ts_part(folder / "clean.ts", 40, "stereo", 48000, "mp2", 0);
  std::string bytes = test::read_file(folder / "clean.ts");
  const std::size_t packets = bytes.size() / 188;
  for (std::size_t p = packets * 50 / 100; p < packets * 61 / 100; ++p) {
    char* packet = bytes.data() + p * 188;
    const int pid = ((packet[1] & 0x1f) << 8) | static_cast<unsigned char>(packet[2]);
    if (packet[0] != 0x47 || pid != 0x101) continue;
    for (int i = 4; i < 188; ++i) packet[i] = static_cast<char>(0xA5 ^ i);
  }
  test::write_file(file, bytes);
}

class RecordingsTest : public test::QueueFixture {};

TEST_F(RecordingsTest, EveryPartOfTheSoundStaysWhereTheSourceHasIt) {
  const std::vector<Recording> recordings = {
      {"a gap of 2 s in Matroska", "gap.mkv", make_gap_mkv},
      {"a damaged stretch of a TS", "damaged.ts", make_damaged_ts},
      {"AC-3 2.0 -> 5.1 at 15 s", "up.ts",
       [](const fs::path& d, const fs::path& f) {
         make_format_change(d, f, "ac3", "stereo", 48000, "5.1", 48000);
       },
       true},
      {"AC-3 5.1 -> 2.0 at 15 s", "down.ts",
       [](const fs::path& d, const fs::path& f) {
         make_format_change(d, f, "ac3", "5.1", 48000, "stereo", 48000);
       },
       true},
      {"MP2 48 kHz -> 44.1 kHz at 15 s", "rate.ts",
       [](const fs::path& d, const fs::path& f) {
         make_format_change(d, f, "mp2", "stereo", 48000, "stereo", 44100);
       },
       true},
  };
  for (const Recording& recording : recordings) {
    SCOPED_TRACE(recording.what);
    const fs::path folder = dir.path() / fs::path(recording.name).stem();
    fs::create_directories(folder);
    const fs::path input = folder / recording.name;
    recording.make(folder, input);
    JobRecord job = enqueue(input);
    ASSERT_TRUE(run_all().ok());
    const JobRecord done = record(job.job_id);
    ASSERT_EQ(done.status, JobStatus::Completed) << done.error.value_or("");
    EXPECT_EQ(done.message, "Completed");

    const std::vector<float> output = timeline_samples(job.settings.output_path);
    const std::vector<double> expected = expected_onsets(recording, input);
    const std::vector<double> got = tone_onsets(output);
    // Start, middle and end: every tone of the source, the first where the source has it (within
    // an audio frame, as the job has always placed a track's start), every later one as far from
    // it as in the source: within a few milliseconds, and within one audio frame after a change
    // of format (FFmpeg starts the stage's conversion anew there, and the frame that overlaps the
    // change is kept or dropped whole).
    ASSERT_EQ(got.size(), expected.size())
        << "source " << onsets_text(expected) << "\noutput " << onsets_text(got);
    ASSERT_FALSE(got.empty());
    EXPECT_NEAR(got.front(), expected.front(), 0.030);
    for (std::size_t i = 1; i < got.size(); ++i) {
      EXPECT_NEAR(got[i] - got.front(), expected[i] - expected.front(),
                  recording.changes_format ? 0.030 : 0.005)
          << "tone " << i << "\nsource " << onsets_text(expected) << "\noutput "
          << onsets_text(got);
    }
    // All of the sound: it lasts to the source's end.
    EXPECT_NEAR(static_cast<double>(output.size()) / kMeterRate,
                test::format_seconds(test::probe_all(input), "duration"), 0.15);
    // Normalised (short tones in silence are the hardest material for the meter's gate: these
    // land within a few tenths, where the unnormalised outputs read -8 to -1 LUFS).
    EXPECT_NEAR(test::measure_lufs(job.settings.output_path), -23.0, 0.35);
    // One layout and one rate through the whole output.
    auto formats = test::run_command({test::real_tool("ffprobe"), "-v", "error", "-select_streams",
                                      "a:0", "-show_entries", "frame=sample_rate,channel_layout",
                                      "-of", "csv=p=0", job.settings.output_path});
    std::set<std::string> distinct;
    std::istringstream lines(formats.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) distinct.insert(line);
    }
    EXPECT_EQ(distinct.size(), 1u) << formats.out.substr(0, 400);
  }
}

}  // namespace
}  // namespace qdrc
